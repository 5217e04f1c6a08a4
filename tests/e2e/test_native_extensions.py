"""Native extensions on the real executable: a tiny extension built here with gcc -shared -fPIC against the
engine's extension header (mruby's headers for types only, no mruby linked) loads from the game directory,
finds the API table consistent with the lookup, and defines methods the game calls; the same library inside
a ZIP on the search path (appended to the executable, which is mounted as an archive) is loaded through a
copy in the write directory that is gone again after exit."""
import io
import os
import re
import subprocess
import zipfile

import harness
from harness import check, collect, main

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

EXTENSION_C = r'''
#include <mruby.h>
#include <mruby/error.h>
#include "services/vmx_extension.h"

typedef void (*define_method_fn)(mrb_state*, struct RClass*, const char*, mrb_func_t, mrb_aspec);
typedef mrb_int ext_int;   /* mruby.h also has a function-like macro named mrb_int */
typedef ext_int (*get_args_fn)(mrb_state*, const char*, ...);
typedef mrb_value (*str_new_cstr_fn)(mrb_state*, const char*);
typedef void (*raise_fn)(mrb_state*, struct RClass*, const char*);
typedef mrb_value (*protect_fn)(mrb_state*, mrb_func_t, mrb_value, mrb_bool*);
typedef void (*typecheck_fn)(mrb_state*, mrb_value);
typedef struct RClass* (*error_class_fn)(mrb_state*);
typedef void (*upload_fn)(const char*, int, int, const void*);

static vmx_api_lookup_fn saved_lookup;
static const ExtensionApi* api;
static int lookup_calls;

#define API(type, name) ((type)api->slots[VMX_SLOT_##name])

static mrb_value greet(mrb_state* mrb, mrb_value self) {
    mrb_int n = 0;
    API(get_args_fn, mrb_get_args)(mrb, "i", &n);
    return API(str_new_cstr_fn, mrb_str_new_cstr)(mrb, n == 42 ? GREETING : "something else");
}

static mrb_value table_matches_lookup(mrb_state* mrb, mrb_value self) {
    int ok = lookup_calls == 1 && VMX_SLOT_mrb_get_args == 10 && VMX_SLOT_END == 506
        && saved_lookup("mrb_get_args") == api->slots[10]
        && saved_lookup("vmx_log_write") == api->slots[VMX_SLOT_vmx_log_write]
        && saved_lookup("SDL_GetTicks") == api->slots[505]
        && saved_lookup("mrb_protect") != 0
        && saved_lookup("no_such_function") == 0;
    return mrb_bool_value(ok);
}

static mrb_value raising_body(mrb_state* mrb, mrb_value data) {
    API(raise_fn, mrb_raise)(mrb, API(error_class_fn, vmx_getruntime_error)(mrb), "raised inside protect");
    return data;
}

static mrb_value protect_catches(mrb_state* mrb, mrb_value self) {
    mrb_bool state = 0;
    API(protect_fn, mrb_protect)(mrb, raising_body, mrb_nil_value(), &state);
    return mrb_bool_value(state);
}

static mrb_value bool_ok(mrb_state* mrb, mrb_value self) {
    mrb_value v;
    API(get_args_fn, mrb_get_args)(mrb, "o", &v);
    API(typecheck_fn, vmx_typecheck_bool)(mrb, v);
    return mrb_true_value();
}

/* A 2x2 pixel array: red, green / blue, white (R, G, B, A bytes). */
static mrb_value upload_pixels(mrb_state* mrb, mrb_value self) {
    static const unsigned char rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    API(upload_fn, vmx_upload_pixel_array)("ext_pixels", 2, 2, rgba);
    return mrb_nil_value();
}

void vmx_register_c_extensions(vmx_api_lookup_fn lookup, mrb_state* vm, struct RClass* ffi) {
    saved_lookup = lookup;
    lookup_calls++;
}

void vmx_register_c_extensions_with_api(mrb_state* vm, const ExtensionApi* table) {
    api = table;
    define_method_fn define_method = API(define_method_fn, mrb_define_method);
    define_method(vm, vm->object_class, METHOD_PREFIX "greet", greet, MRB_ARGS_REQ(1));
    define_method(vm, vm->object_class, METHOD_PREFIX "table_matches_lookup", table_matches_lookup, MRB_ARGS_NONE());
    define_method(vm, vm->object_class, METHOD_PREFIX "protect_catches", protect_catches, MRB_ARGS_NONE());
    define_method(vm, vm->object_class, METHOD_PREFIX "bool_ok", bool_ok, MRB_ARGS_REQ(1));
    define_method(vm, vm->object_class, METHOD_PREFIX "upload_pixels", upload_pixels, MRB_ARGS_NONE());
}
'''


def build_extension(sb, name, greeting, prefix):
    src = sb.write(name + ".c", EXTENSION_C)
    out = sb.path(name + ".so")
    flags = subprocess.run(["mruby-config", "--cflags"], capture_output=True, text=True).stdout.split()
    defines = [f for f in flags if f.startswith("-D")]
    cmd = ["gcc", "-shared", "-fPIC", "-O1", "-I" + REPO, "-DGREETING=\"%s\"" % greeting,
           "-DMETHOD_PREFIX=\"%s\"" % prefix] + defines + [src, "-o", out]
    r = subprocess.run(cmd, capture_output=True, text=True)
    check(r.returncode == 0, "building the extension failed:\n%s\n%s" % (" ".join(cmd), r.stderr))
    nm = subprocess.run(["nm", "-D", "--undefined-only", out], capture_output=True, text=True).stdout
    check("mrb_" not in nm, "the extension must not need mruby's symbols:\n" + nm)
    with open(out, "rb") as f:
        return f.read()


GAME = '''
def tick args
  %(draw)s
  return unless Kernel.tick_count == 1
  out = [$qvk.get_dlopen_path, $qvk.get_dlopen_path("ext")]
  out << $qvk.dlopen("%(name)s")
  out << %(p)sgreet(42) << %(p)stable_matches_lookup << %(p)sprotect_catches << %(p)sbool_ok(nil)
  begin
    %(p)sbool_ok(1)
  rescue TypeError => e
    out << e.message
  end
  out << $qvk.dlopen("not_there")
  $qvk.ffi_file.write("result.txt", out.inspect)
  $qvk.request_quit unless %(keep_running)s
end
'''

EXPECTED = ('["native/linux-amd64", "native/linux-amd64/ext.so", nil, "%s", true, true, true, '
            '"wrong argument type Fixnum (expected true or false)", nil]')


def test_extension_in_the_game_directory_loads_in_place(sb):
    library = build_extension(sb, "ext", "hello from disk", "disk_")
    # From tick 2 the extension uploads a pixel array every tick, which the game draws as a sprite.
    draw = """
  if Kernel.tick_count >= 2
    disk_upload_pixels
    args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: "ext_pixels" }
  end
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 12
  $qvk.request_quit if Kernel.tick_count == 16
"""
    game = sb.game(name="extgame", main_rb=GAME % {"name": "ext", "p": "disk_", "draw": draw, "keep_running": "true"},
                   files={"native/linux-amd64/ext.so": library})
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    with open(os.path.join(game, "result.txt")) as f:
        result = f.read()
    check(result == EXPECTED % "hello from disk", "the game saw %s" % result, r)
    log = r.log()
    real = os.path.realpath(os.path.join(game, "native", "linux-amd64", "ext.so"))
    check("* INFO - load_shared_object %s" % real in log, "not loaded in place", r)
    check("velmorandi-sharedobjs" not in log, "a library on disk must not be copied", r)
    _, _, rows = harness.read_png(os.path.join(game, "shot.png"))
    quadrants = [("top left", 150, 250, (255, 0, 0, 255)), ("top right", 250, 250, (0, 255, 0, 255)),
                 ("bottom left", 150, 150, (0, 0, 255, 255)), ("bottom right", 250, 150, (255, 255, 255, 255))]
    for what, x, y, colour in quadrants:
        got = rows[719 - y][x]
        check(harness.near(got, colour), "uploaded pixel array, %s: %r, want %r" % (what, got, colour))


def test_extension_inside_a_zip_on_the_search_path_loads_from_a_copy_that_is_gone_after_exit(sb):
    library = build_extension(sb, "zipext", "hello from the archive", "zip_")
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("native/linux-amd64/zipext.so", library)
    # The executable is mounted as an archive: a ZIP appended to a copy of it is on the search path.
    os.remove(sb.exe)
    with open(harness.EXE, "rb") as f:
        exe = f.read()
    with open(sb.exe, "wb") as f:
        f.write(exe + archive.getvalue())
    os.chmod(sb.exe, 0o755)
    game = sb.game(name="zipgame", main_rb=GAME % {"name": "zipext", "p": "zip_", "draw": "", "keep_running": "false"})
    check(not os.path.exists(os.path.join(game, "native")), "the game directory must not hold the library")
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    with open(os.path.join(game, "result.txt")) as f:
        result = f.read()
    check(result == EXPECTED % "hello from the archive", "the game saw %s" % result, r)
    found = re.search(r"\* INFO - load_shared_object (\S*/velmorandi-sharedobjs/obj-(\d+)-0\.so)", r.log())
    check(found, "no copy named velmorandi-sharedobjs/obj-<seconds>-0.so was loaded", r)
    check(abs(int(found.group(2)) - int(os.path.getmtime(os.path.join(game, "result.txt")))) <= 60,
          "the copy's name carries the Unix seconds: %s" % found.group(1))
    check(not os.path.exists(found.group(1)), "the copy %s is still there after exit" % found.group(1))
    check(not os.path.exists(os.path.dirname(found.group(1))), "the emptied copy directory remains")


if __name__ == "__main__":
    main(collect(globals()))
