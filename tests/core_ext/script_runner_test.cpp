// Runs every tests/core_ext/*.rb script test in a fresh VM holding the framework bytecode and the
// core-class natives, with the assertions of tests/script/assert.rb; each recorded failure fails the
// test with its file and line. Stands in for the engine's own script-test runner for these files.
#include "core_ext/core_ext.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" const uint8_t velmor_framework_bytecode[];

namespace {

namespace fs = std::filesystem;

fs::path repo_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// Runs while the suite is instantiated, before any test. It returns bare file names sorted by
// name, because directory_iterator gives no fixed order and the test instances should keep a
// stable order.
std::vector<std::string> script_test_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(repo_root() / "tests" / "core_ext")) {
    if (entry.path().extension() == ".rb") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_text(const fs::path& path) {
  // A missing or unreadable file makes the stream fail quietly and yields an empty string, which
  // load_file reports as unreadable.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Body for mrb_protect_error, so a raise inside any register call is caught and reported rather
// than escaping the test. The void* argument is unused, and nil is returned because the callback
// must return a value.
mrb_value register_natives(mrb_state* mrb, void*) {
  array_fastpath_register(mrb);
  string_split_register(mrb);
  hash_ext_register(mrb);
  enumerable_fastpath_register(mrb);
  array_value_register(mrb);
  return mrb_nil_value();
}

// The void* points at the exception value, so take_exception can inspect it under protection.
mrb_value inspect_body(mrb_state* mrb, void* value) {
  return mrb_inspect(mrb, *static_cast<mrb_value*>(value));
}

// Takes and clears the pending exception; empty when there is none.
std::string take_exception(mrb_state* mrb) {
  if (!mrb->exc) return "";
  mrb_value exc = mrb_obj_value(mrb->exc);
  // Clears the pending exception before inspecting it, so inspect does not run with an exception
  // still set.
  mrb->exc = nullptr;
  mrb_bool failed = false;
  mrb_value text = mrb_protect_error(mrb, inspect_body, &exc, &failed);
  // Clears again so that nothing raised while inspecting stays pending for the next take_exception
  // call.
  mrb->exc = nullptr;
  // The placeholder is never empty, so a caller comparing against "" still sees a failure.
  if (failed || !mrb_string_p(text)) return "(exception that cannot be inspected)";
  return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
}

// Loads one source file under its repository-relative name, so back traces name it that way.
std::string load_file(mrb_state* mrb, const std::string& relative) {
  std::string source = read_text(repo_root() / relative);
  // An empty .rb file is also reported this way, so it fails the test instead of loading nothing.
  if (source.empty()) return "cannot read " + relative;
  mrbc_context* context = mrbc_context_new(mrb);
  mrbc_filename(mrb, context, relative.c_str());
  mrb_load_nstring_cxt(mrb, source.data(), source.size(), context);
  mrbc_context_free(mrb, context);
  // Empty only when the whole file ran without raising.
  return take_exception(mrb);
}

class CoreExtScript : public ::testing::TestWithParam<std::string> {};

TEST_P(CoreExtScript, Passes) {
  const std::string relative = "tests/core_ext/" + GetParam();
  // With mrb_close as the deleter, the VM is closed on every exit, including an early return from
  // a failed ASSERT.
  std::unique_ptr<mrb_state, decltype(&mrb_close)> vm(mrb_open(), &mrb_close);
  ASSERT_NE(vm, nullptr);
  mrb_state* mrb = vm.get();

  // The order is framework, natives, the $script_test_file global, assert.rb, then the test file.
  // Each ASSERT stops the test before a later step would run on a half-loaded VM.
  mrb_load_irep(mrb, velmor_framework_bytecode);
  std::string error = take_exception(mrb);
  ASSERT_EQ(error, "") << "framework bytecode raised";

  mrb_bool failed = false;
  mrb_protect_error(mrb, register_natives, nullptr, &failed);
  error = take_exception(mrb);
  ASSERT_FALSE(failed) << "registration raised: " << error;

  // Set before assert.rb and the test file are loaded.
  mrb_gv_set(mrb, mrb_intern_lit(mrb, "$script_test_file"), mrb_str_new(mrb, relative.data(), relative.size()));
  error = load_file(mrb, "tests/script/assert.rb");
  ASSERT_EQ(error, "") << "tests/script/assert.rb raised";

  error = load_file(mrb, relative);
  // EXPECT rather than ASSERT, so failures recorded before the raise are still reported below.
  EXPECT_EQ(error, "") << relative << " raised outside any assert";

  // An error in either snippet leaves an exception pending, and one take_exception after both
  // collects it.
  mrb_value failures = mrb_load_string(mrb, "ScriptAssert.failures");
  mrb_value passed = mrb_load_string(mrb, "ScriptAssert.passed");
  error = take_exception(mrb);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(mrb_array_p(failures));
  for (mrb_int i = 0; i < RARRAY_LEN(failures); i++) {
    mrb_value line = RARRAY_PTR(failures)[i];
    // Each string entry becomes a separate gtest failure carrying its own text; entries that are
    // not strings are skipped.
    if (mrb_string_p(line)) ADD_FAILURE() << std::string(RSTRING_PTR(line), RSTRING_LEN(line));
  }
  // Also fails a script that recorded no passing assertion, so an empty or silently skipped file
  // cannot pass.
  EXPECT_TRUE(mrb_integer_p(passed) && mrb_integer(passed) > 0) << relative << " ran no assertion";
}

INSTANTIATE_TEST_SUITE_P(Files, CoreExtScript, ::testing::ValuesIn(script_test_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest names need letters, digits and underscores, so every other
                           // character becomes '_'. For example "hash-ext.rb" has the stem
                           // "hash-ext" and gives "hash_ext".
                           std::string name = fs::path(info.param).stem().string();
                           std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

}  // namespace
