// Call-site checks that nil punning and the undefined-method error need from the VM's frames:
//   NilClassFalseClass.__mark_site__(slot)  remembers the game frame that just read an unset
//                                           attribute (slot 0 for nil, 1 for false);
//   NilClassFalseClass.__site_matches__?(slot) whether the frame now calling a missing method on
//                                           nil/false is that same activation and the receiver is
//                                           the very register the attribute read left its result
//                                           in (followed through register moves);
//   NilClassFalseClass.__keep_site__(slot, into) copies a slot's site into one of the kept slots
//                                           (2 and up) that remember the nils reads went through,
//                                           which __site_matches__?(into) then checks;
//   Object#__called_by_super__?(name)       whether method_missing was reached by a `super` that
//                                           found no superclass method.
// The game frame is the nearest frame below the call that runs bytecode and does not belong to the
// entity or nil-punning code. Sites are compared by offsets, never dereferenced once stale.
// Runs on the thread that owns the VM; g_sites is rewritten at every VM boot.
#include "core_ext/core_ext.h"

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/irep.h>
#include <mruby/opcode.h>
#include <mruby/proc.h>
#include <mruby/variable.h>

#include <cstdint>

namespace {

struct CallSite {
  const struct mrb_context* context;
  const struct RProc* proc;
  ptrdiff_t ci_index;
  ptrdiff_t stack_offset;
  ptrdiff_t pc_offset;
  bool set;
};

// 0 nil, 1 false: the last unset read; 2 and up: the nils reads were made through (the framework's
// ring of NilClassFalseClass::THROUGH_KEPT).
constexpr int kSiteSlots = 2 + 4;

struct CallSiteState {
  struct RClass* internal[5];  // classes whose frames are the machinery, not the game
  CallSite sites[kSiteSlots];
};

CallSiteState g_sites;

enum OperandFormat { FMT_Z, FMT_B, FMT_BB, FMT_BBB, FMT_BS, FMT_BSS, FMT_S, FMT_W };

const uint8_t kOperandFormat[] = {
#define OPCODE(name, format) FMT_##format,
#include <mruby/ops.h>
#undef OPCODE
};

struct Insn {
  uint8_t op;
  uint32_t a, b;
  const mrb_code* next;
};

// Decodes one instruction, with the EXT1..3 prefixes that widen a and/or b to 16 bits.
bool decode(const mrb_code* pc, const mrb_code* end, Insn* out)
{
  if (pc >= end) return false;
  uint8_t op = *pc++;
  int wide_a = 0, wide_b = 0;
  if (op == OP_EXT1 || op == OP_EXT2 || op == OP_EXT3) {
    wide_a = op != OP_EXT2;
    wide_b = op != OP_EXT1;
    if (pc >= end) return false;
    op = *pc++;
  }
  if (op >= sizeof kOperandFormat) return false;
  auto read = [&](int bytes, uint32_t* value) {
    if (pc + bytes > end) return false;
    *value = bytes == 2 ? (uint32_t(pc[0]) << 8 | pc[1]) : bytes == 3 ? (uint32_t(pc[0]) << 16 | uint32_t(pc[1]) << 8 | pc[2]) : pc[0];
    pc += bytes;
    return true;
  };
  uint32_t a = 0, b = 0, c = 0;
  bool ok = true;
  switch (kOperandFormat[op]) {
    case FMT_Z: break;
    case FMT_B: ok = read(1 + wide_a, &a); break;
    case FMT_BB: ok = read(1 + wide_a, &a) && read(1 + wide_b, &b); break;
    case FMT_BBB: ok = read(1 + wide_a, &a) && read(1 + wide_b, &b) && read(1, &c); break;
    case FMT_BS: ok = read(1 + wide_a, &a) && read(2, &b); break;
    case FMT_BSS: ok = read(1 + wide_a, &a) && read(2, &b) && read(2, &c); break;
    case FMT_S: ok = read(2, &a); break;
    case FMT_W: ok = read(3, &a); break;
  }
  if (!ok) return false;
  *out = Insn{op, a, b, pc};
  return true;
}

bool frame_runs_bytecode(const mrb_callinfo* ci)
{
  return ci->proc && !MRB_PROC_CFUNC_P(ci->proc) && ci->pc;
}

bool frame_is_internal(const mrb_callinfo* ci)
{
  struct RClass* target = MRB_PROC_TARGET_CLASS(ci->proc);
  for (struct RClass* c : g_sites.internal) {
    if (c && target == c) return true;
  }
  return false;
}

// The nearest game frame below the native's own frame, or null.
const mrb_callinfo* game_frame(mrb_state* mrb)
{
  for (const mrb_callinfo* ci = mrb->c->ci - 1; ci >= mrb->c->cibase; --ci) {
    if (!frame_runs_bytecode(ci)) continue;
    if (frame_is_internal(ci)) continue;
    return ci;
  }
  return nullptr;
}

CallSite site_of(mrb_state* mrb, const mrb_callinfo* ci)
{
  const mrb_irep* irep = ci->proc->body.irep;
  return CallSite{mrb->c, ci->proc, ci - mrb->c->cibase, ci->stack - mrb->c->stbase, ci->pc - irep->iseq, true};
}

int slot_arg(mrb_state* mrb)
{
  mrb_int slot = 0;
  mrb_get_args(mrb, "i", &slot);
  return slot >= 0 && slot < kSiteSlots ? static_cast<int>(slot) : 0;
}

mrb_value call_site_native_mark(mrb_state* mrb, mrb_value)
{
  mrb_int slot = 0;
  mrb_get_args(mrb, "i", &slot);
  slot = slot == 1 ? 1 : 0;
  const mrb_callinfo* ci = game_frame(mrb);
  g_sites.sites[slot] = ci ? site_of(mrb, ci) : CallSite{};
  return mrb_nil_value();
}

// Walks the frame's bytecode from its start: the instruction that ends at the marked pc put the
// attribute's value in its register a; later moves copy it, any other write drops it; the
// instruction that ends at the current pc is the call whose receiver (register a) must still hold it.
bool receiver_is_marked_value(const mrb_irep* irep, ptrdiff_t marked_pc, ptrdiff_t current_pc)
{
  if (current_pc <= marked_pc || current_pc > irep->ilen) return false;
  const mrb_code* pc = irep->iseq;
  const mrb_code* end = irep->iseq + irep->ilen;
  const mrb_code* marked = irep->iseq + marked_pc;
  const mrb_code* current = irep->iseq + current_pc;
  uint64_t holding[4] = {0, 0, 0, 0};  // registers 0..255 holding the value
  auto has = [&](uint32_t r) { return r < 256 && (holding[r / 64] >> (r % 64)) & 1; };
  auto put = [&](uint32_t r, bool on) {
    if (r >= 256) return;
    if (on) holding[r / 64] |= uint64_t(1) << (r % 64);
    else holding[r / 64] &= ~(uint64_t(1) << (r % 64));
  };
  bool tracking = false;
  Insn insn;
  while (pc < current) {
    if (!decode(pc, end, &insn)) return false;
    if (insn.next > current) return false;
    if (insn.next == current) return tracking && has(insn.a);
    if (tracking) {
      if (insn.op == OP_MOVE) put(insn.a, has(insn.b));
      else put(insn.a, false);
    }
    if (insn.next == marked) {
      tracking = true;
      put(insn.a, true);
    } else if (!tracking && insn.next > marked) {
      return false;
    }
    pc = insn.next;
  }
  return false;
}

mrb_value call_site_native_matches(mrb_state* mrb, mrb_value)
{
  int slot = slot_arg(mrb);
  const CallSite& marked = g_sites.sites[slot];
  if (!marked.set) return mrb_false_value();
  const mrb_callinfo* ci = game_frame(mrb);
  if (!ci) return mrb_false_value();
  CallSite now = site_of(mrb, ci);
  if (now.context != marked.context || now.proc != marked.proc || now.ci_index != marked.ci_index ||
      now.stack_offset != marked.stack_offset) {
    return mrb_false_value();
  }
  return mrb_bool_value(receiver_is_marked_value(ci->proc->body.irep, marked.pc_offset, now.pc_offset));
}

mrb_value call_site_native_keep(mrb_state* mrb, mrb_value)
{
  mrb_int slot = 0, into = 0;
  mrb_get_args(mrb, "ii", &slot, &into);
  if (slot != 0 && slot != 1) return mrb_nil_value();
  if (into < 2 || into >= kSiteSlots) return mrb_nil_value();
  g_sites.sites[into] = g_sites.sites[slot];
  return mrb_nil_value();
}

// A failed `super` runs method_missing from the frame of the method named like the missing one,
// stopped just after its SUPER instruction (a method_missing calling super has another name).
mrb_value call_site_native_called_by_super(mrb_state* mrb, mrb_value)
{
  mrb_sym name = 0;
  mrb_get_args(mrb, "n", &name);
  // Frames: this native, method_missing, then the frame whose instruction failed.
  const mrb_callinfo* ci = mrb->c->ci - 2;
  if (ci < mrb->c->cibase || !frame_runs_bytecode(ci) || ci->mid != name) return mrb_false_value();
  const mrb_irep* irep = ci->proc->body.irep;
  const mrb_code* current = ci->pc;
  const mrb_code* end = irep->iseq + irep->ilen;
  const mrb_code* pc = irep->iseq;
  Insn insn;
  while (pc < current) {
    if (!decode(pc, end, &insn) || insn.next > current) return mrb_false_value();
    if (insn.next == current) return mrb_bool_value(insn.op == OP_SUPER);
    pc = insn.next;
  }
  return mrb_false_value();
}

struct RClass* class_at(mrb_state* mrb, struct RClass* outer, const char* name)
{
  mrb_sym sym = mrb_intern_cstr(mrb, name);
  if (!mrb_const_defined_at(mrb, mrb_obj_value(outer), sym)) return nullptr;
  mrb_value value = mrb_const_get(mrb, mrb_obj_value(outer), sym);
  return mrb_class_p(value) || mrb_module_p(value) ? mrb_class_ptr(value) : nullptr;
}

}  // namespace

void call_site_register(mrb_state* mrb)
{
  g_sites = CallSiteState{};
  struct RClass* qvk = class_at(mrb, mrb->object_class, "QVK");
  struct RClass* punning = mrb_define_module(mrb, "NilClassFalseClass");
  g_sites.internal[0] = qvk ? class_at(mrb, qvk, "OpenEntity") : nullptr;
  g_sites.internal[1] = punning;
  g_sites.internal[2] = mrb->nil_class;
  g_sites.internal[3] = mrb->false_class;
  g_sites.internal[4] = mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(punning)));
  mrb_define_module_function(mrb, punning, "__mark_site__",     call_site_native_mark,    MRB_ARGS_REQ(1));
  mrb_define_module_function(mrb, punning, "__site_matches__?", call_site_native_matches, MRB_ARGS_REQ(1));
  mrb_define_module_function(mrb, punning, "__keep_site__",     call_site_native_keep,    MRB_ARGS_REQ(2));
  mrb_define_method(mrb, mrb->object_class, "__called_by_super__?", call_site_native_called_by_super, MRB_ARGS_REQ(1));
}
