// core.BuiltinPolyfill: the integer bit operations (leading and trailing zero counts, first-bit
// searches, bit-field extraction and insertion), as binary searches of shifts, masks and selects.
#include <cstdint>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill_state.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform::builtin_polyfill {

namespace {

/// The halving steps of the binary searches: (mask of the low bits tested, bits skipped).
struct Step {
    uint32_t mask;
    uint32_t n;
};
// Each row halves the window that can hold the lowest set bit, from 32 bits down to 2, so the rows
// must be applied in this order. The mask covers the lower half of the window, and n is skipped
// when that half is empty.
constexpr Step kLowSteps[] = {{0xffff, 16}, {0xff, 8}, {0xf, 4}, {0x3, 2}, {0x1, 1}};
// Here the mask covers the upper half of the window, and n is skipped when that half is not empty.
// After the first row the value fits in 16 bits, so the second mask needs nothing above 0xff00.
constexpr Step kHighSteps[] = {{0xffff0000, 16}, {0xff00, 8}, {0xf0, 4}, {0xc, 2}, {0x2, 1}};

}  // namespace

// Adds the one unit that the five steps cannot express. Their OR reaches at most 31, and b0 is 1
// only for a zero input, which so becomes 32. An OR would not do, as 31 | 1 is still 31. For a
// signed call the sum is made in the unsigned type and then bitcast to the result.
void State::FinishWithAdd(CoreBuiltinCall* call,
                          const core::type::Type* u,
                          Value* r,
                          Value* b0,
                          bool is_signed) {
    if (is_signed) {
        r = b.Binary(BinaryOp::kAdd, u, r, b0)->Result();
        b.Bitcast(TakeResult(call), r);
    } else {
        b.Binary(BinaryOp::kAdd, TakeResult(call), r, b0);
    }
    call->Destroy();
}

// Puts 0xffffffff in place of the position where z holds, that is where there was no bit to find.
// For a signed call the bitcast turns this into -1. On vectors the select works by component, so
// one component can be all ones while its neighbour holds a position.
void State::FinishWithAllOnesWhen(CoreBuiltinCall* call,
                                  const core::type::Type* u,
                                  Value* r,
                                  Value* z,
                                  bool is_signed) {
    const core::type::Type* type = call->Args()[0]->Type();
    if (is_signed) {
        r = b.Call(u, core::BuiltinFn::kSelect, r, V(0xffffffff, type), z)->Result();
        b.Bitcast(TakeResult(call), r);
    } else {
        b.Call(TakeResult(call), core::BuiltinFn::kSelect, r, V(0xffffffff, type), z);
    }
    call->Destroy();
}

// For x = 0x00010000 the first test fails, as x exceeds 0xffff. The others pass and shift by 8, 4
// and 2, giving 0x01000000, 0x10000000 and 0x40000000, and the last one counts 1. The sum is 15.
void State::CountLeadingZeros(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    const core::type::Type* u = UFor(type);
    const core::type::Type* bt = BFor(type);
    const bool is_signed = type->IsSignedIntegerScalarOrVector();
    // The comparisons below must be unsigned. As an i32, a value with bit 31 set would be negative
    // and pass each of them, where the right count is 0.
    Value* x = is_signed ? b.Bitcast(u, e)->Result() : e;
    // Shift the highest set bit up towards bit 31, counting the shifts.
    constexpr struct {
        uint32_t limit;
        uint32_t n;
    } kSteps[] = {{0xffff, 16}, {0xffffff, 8}, {0xfffffff, 4}, {0x3fffffff, 2}, {0x7fffffff, 1}};
    Value* amounts[5] = {};
    for (size_t i = 0; i < 5; i++) {
        auto* c = b.Binary(BinaryOp::kLessThanEqual, bt, x, V(kSteps[i].limit, type));
        amounts[i] =
            b.Call(u, core::BuiltinFn::kSelect, V(0, type), V(kSteps[i].n, type), c)->Result();
        // The fifth shift is left out because only its amount is needed. The shifts do not push a
        // set bit out at the top, so the zero test below still tells whether the input was zero.
        if (i < 4) {
            x = b.Binary(BinaryOp::kShiftLeft, u, x, amounts[i])->Result();
        }
    }
    auto* z = b.Binary(BinaryOp::kEqual, bt, x, V(0, type));
    auto* b0 = b.Call(u, core::BuiltinFn::kSelect, V(0, type), V(1, type), z);
    // For x == 0 every step shifted (16 | 8 | 4 | 2 | 1 = 31) and b0 adds the last one.
    Value* r = b.Binary(BinaryOp::kOr, u, amounts[4], b0)->Result();
    // The amounts are different powers of two or zero, so combining them with OR equals adding
    // them.
    for (int i = 3; i >= 0; i--) {
        r = b.Binary(BinaryOp::kOr, u, amounts[i], r)->Result();
    }
    FinishWithAdd(call, u, r, b0->Result(), is_signed);
}

// Moves the lowest set bit down towards bit 0 and counts the places. For x = 40 (binary 101000)
// the three wide tests find a set bit and skip nothing, the test of two bits skips 2 and leaves
// 10, and the last one counts 1, which gives 3.
void State::CountTrailingZeros(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    const core::type::Type* u = UFor(type);
    const core::type::Type* bt = BFor(type);
    const bool is_signed = type->IsSignedIntegerScalarOrVector();
    Value* x = is_signed ? b.Bitcast(u, e)->Result() : e;
    Value* amounts[5] = {};
    for (size_t i = 0; i < 5; i++) {
        auto* a = b.Binary(BinaryOp::kAnd, u, x, V(kLowSteps[i].mask, type));
        auto* c = b.Binary(BinaryOp::kEqual, bt, a, V(0, type));
        amounts[i] =
            b.Call(u, core::BuiltinFn::kSelect, V(0, type), V(kLowSteps[i].n, type), c)->Result();
        if (i < 4) {
            x = b.Binary(BinaryOp::kShiftRight, u, x, amounts[i])->Result();
        }
    }
    // Only zero bits have been shifted out, so x is zero here exactly when the input was. In that
    // case the five steps have counted 31 and b0 supplies the rest.
    auto* z = b.Binary(BinaryOp::kEqual, bt, x, V(0, type));
    auto* b0 = b.Call(u, core::BuiltinFn::kSelect, V(0, type), V(1, type), z);
    Value* r = b.Binary(BinaryOp::kOr, u, amounts[3], amounts[4])->Result();
    for (int i = 2; i >= 0; i--) {
        r = b.Binary(BinaryOp::kOr, u, amounts[i], r)->Result();
    }
    FinishWithAdd(call, u, r, b0->Result(), is_signed);
}

// Gives the position of the highest set bit, counted from bit 0. For 300 (0x12c) only the mask
// 0xff00 finds a bit, so 8 is skipped, x becomes 1, and the result is 8.
void State::FirstLeadingBit(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    const core::type::Type* u = UFor(type);
    const core::type::Type* bt = BFor(type);
    const bool is_signed = type->IsSignedIntegerScalarOrVector();
    Value* x = e;
    if (is_signed) {
        // A negative value's first leading bit is its first leading zero.
        auto* ue = b.Bitcast(u, e);
        auto* n = b.Unary(UnaryOp::kComplement, u, ue);
        auto* l = b.Binary(BinaryOp::kLessThan, bt, ue, V(0x80000000, type));
        // Non-negative values pass unchanged and negative ones are complemented. -5 is 0xfffffffb
        // and becomes 4, so the answer is 2. -1 becomes 0, which has no set bit, and ends as -1
        // just as an input of 0 does.
        x = b.Call(u, core::BuiltinFn::kSelect, n, ue, l)->Result();
    }
    Value* amounts[5] = {};
    for (size_t i = 0; i < 5; i++) {
        auto* a = b.Binary(BinaryOp::kAnd, u, x, V(kHighSteps[i].mask, type));
        auto* c = b.Binary(BinaryOp::kEqual, bt, a, V(0, type));
        amounts[i] =
            b.Call(u, core::BuiltinFn::kSelect, V(kHighSteps[i].n, type), V(0, type), c)->Result();
        if (i < 4) {
            x = b.Binary(BinaryOp::kShiftRight, u, x, amounts[i])->Result();
        }
    }
    Value* r = b.Binary(BinaryOp::kOr, u, amounts[3], amounts[4])->Result();
    for (int i = 2; i >= 0; i--) {
        r = b.Binary(BinaryOp::kOr, u, amounts[i], r)->Result();
    }
    // r alone cannot show that nothing was found, since it is 0 for an x of 1 as well as for an x
    // of 0.
    auto* z = b.Binary(BinaryOp::kEqual, bt, x, V(0, type));
    FinishWithAllOnesWhen(call, u, r, z->Result(), is_signed);
}

// Takes the same steps as CountTrailingZeros, because the position of the lowest set bit equals
// the number of zeros below it. The two differ for a zero input, which gives all ones here. For
// 0x50000 the first step skips 16 and leaves 5, whose bit 0 is set, so the result is 16.
void State::FirstTrailingBit(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    const core::type::Type* u = UFor(type);
    const core::type::Type* bt = BFor(type);
    const bool is_signed = type->IsSignedIntegerScalarOrVector();
    Value* x = is_signed ? b.Bitcast(u, e)->Result() : e;
    Value* amounts[5] = {};
    for (size_t i = 0; i < 5; i++) {
        auto* a = b.Binary(BinaryOp::kAnd, u, x, V(kLowSteps[i].mask, type));
        auto* c = b.Binary(BinaryOp::kEqual, bt, a, V(0, type));
        amounts[i] =
            b.Call(u, core::BuiltinFn::kSelect, V(0, type), V(kLowSteps[i].n, type), c)->Result();
        if (i < 4) {
            x = b.Binary(BinaryOp::kShiftRight, u, x, amounts[i])->Result();
        }
    }
    Value* r = b.Binary(BinaryOp::kOr, u, amounts[3], amounts[4])->Result();
    for (int i = 2; i >= 0; i--) {
        r = b.Binary(BinaryOp::kOr, u, amounts[i], r)->Result();
    }
    auto* z = b.Binary(BinaryOp::kEqual, bt, x, V(0, type));
    FinishWithAllOnesWhen(call, u, r, z->Result(), is_signed);
}

namespace {

/// min(offset, 32) and min(count, 32 - that): the offset and count WGSL uses at run time, where
/// their sum never exceeds 32.
struct ClampedField {
    Value* offset;
    Value* count;
};

// The limit for the count comes from the clamped offset, so the subtraction cannot wrap below
// zero. Offset 28 with count 10 becomes 28 and 4, and offset 40 with count 5 becomes 32 and 0.
ClampedField ClampField(State& s, Value* offset, Value* count) {
    const core::type::Type* u32 = s.U32();
    auto* o = s.b.Call(u32, core::BuiltinFn::kMin, offset, core::u32(32));
    auto* w = s.b.Binary(BinaryOp::kSubtract, u32, core::u32(32), o);
    auto* k = s.b.Call(u32, core::BuiltinFn::kMin, count, w);
    return {o->Result(), k->Result()};
}

}  // namespace

// In the full expansion, offset 4 and count 8 give t = 12, shl = 20 and shr = 24. An e of 0xab0
// moves up to 0xab000000 and comes back as 0xab for u32. For i32 the shift down copies the sign
// bit and gives -85.
void State::ExtractBits(CoreBuiltinCall* call) {
    auto args = call->Args();
    Value* e = args[0];
    switch (config.extract_bits) {
        case BuiltinPolyfillLevel::kClampParameters: {
            ClampedField f = ClampField(*this, args[1], args[2]);
            call->SetOperand(call->FirstArgumentIndex() + 1, f.offset);
            call->SetOperand(call->FirstArgumentIndex() + 2, f.count);
            return;
        }
        case BuiltinPolyfillLevel::kFull: {
            // The offset and count are clamped first, so that offset + count cannot wrap for
            // large counts; a count of 0 gives 0, also for signed types.
            const core::type::Type* type = e->Type();
            const core::type::Type* u32 = U32();
            const core::type::Type* bool_ty = Bool();
            ClampedField f = ClampField(*this, args[1], args[2]);
            auto* t = b.Binary(BinaryOp::kAdd, u32, f.offset, f.count);
            // Shift the field up to bit 31, then down to bit 0 (arithmetically when signed).
            auto* shl = b.Binary(BinaryOp::kSubtract, u32, core::u32(32), t);
            auto* shr = b.Binary(BinaryOp::kAdd, u32, shl, f.offset);
            auto* vs = b.Construct(UFor(type), shl);
            auto* v = b.Binary(BinaryOp::kShiftLeft, type, e, vs);
            // shl is 32 when the clamped offset and count are both 0. WGSL takes a run-time shift
            // amount modulo 32, so that shift would return e itself, and the select puts zero in
            // its place.
            auto* c1 = b.Binary(BinaryOp::kLessThan, bool_ty, shl, core::u32(32));
            auto* sr = b.Call(type, core::BuiltinFn::kSelect, b.Zero(type), v, c1);
            auto* vr = b.Construct(UFor(type), shr);
            auto* d = b.Binary(BinaryOp::kShiftRight, type, sr, vr);
            // shr reaches 32 only when the clamped count is 0.
            auto* c2 = b.Binary(BinaryOp::kLessThan, bool_ty, shr, core::u32(32));
            b.Call(TakeResult(call), core::BuiltinFn::kSelect, b.Zero(type), d, c2);
            call->Destroy();
            return;
        }
        case BuiltinPolyfillLevel::kNone:
            break;
    }
    // Run does not select calls at kNone, so this point is reached only if the function is entered
    // in another way or with a level that the switch does not handle.
    LUMO_UNIMPLEMENTED() << "extractBits polyfill level";
}

// In the full expansion, offset 4 and count 8 give the masks 0xf and 0xfff, whose XOR is 0xff0.
// With e = 0xffffffff and newbits = 0x12, the shifted bits are 0x120, the rest of e is 0xfffff00f,
// and the result is 0xfffff12f.
void State::InsertBits(CoreBuiltinCall* call) {
    auto args = call->Args();
    Value* e = args[0];
    Value* newbits = args[1];
    switch (config.insert_bits) {
        case BuiltinPolyfillLevel::kClampParameters: {
            ClampedField f = ClampField(*this, args[2], args[3]);
            call->SetOperand(call->FirstArgumentIndex() + 2, f.offset);
            call->SetOperand(call->FirstArgumentIndex() + 3, f.count);
            return;
        }
        case BuiltinPolyfillLevel::kFull: {
            // As for extractBits, the clamps keep offset + count from wrapping, so a huge count
            // inserts up to bit 31 instead of nothing.
            const core::type::Type* type = e->Type();
            const core::type::Type* u32 = U32();
            const core::type::Type* bool_ty = Bool();
            const bool is_signed = type->IsSignedIntegerScalarOrVector();
            ClampedField f = ClampField(*this, args[2], args[3]);
            Value* offset = f.offset;
            auto* en = b.Binary(BinaryOp::kAdd, u32, offset, f.count);
            // mask = (1 << offset) - 1 ^ (1 << en) - 1, where a shift by 32 gives 0.
            auto* a = b.Binary(BinaryOp::kShiftLeft, u32, core::u32(1), offset);
            auto* c1 = b.Binary(BinaryOp::kLessThan, bool_ty, offset, core::u32(32));
            auto* s1 = b.Call(u32, core::BuiltinFn::kSelect, core::u32(0), a, c1);
            auto* bb = b.Binary(BinaryOp::kShiftLeft, u32, core::u32(1), en);
            auto* c2 = b.Binary(BinaryOp::kLessThan, bool_ty, en, core::u32(32));
            auto* s2 = b.Call(u32, core::BuiltinFn::kSelect, core::u32(0), bb, c2);
            auto* m1 = b.Binary(BinaryOp::kSubtract, u32, s1, core::u32(1));
            // Relies on unsigned wrapping. For a field that ends at bit 31, en is 32 and s2 is 0,
            // so m2 becomes 0xffffffff. With offset 24 the mask is then 0xff000000.
            auto* m2 = b.Binary(BinaryOp::kSubtract, u32, s2, core::u32(1));
            // With a count of 0 both masks are equal and the XOR is 0, so e comes back unchanged.
            // The same holds for an offset of 32.
            auto* mask = b.Binary(BinaryOp::kXor, u32, m1, m2);
            auto* vo = b.Construct(UFor(type), offset);
            auto* n = b.Binary(BinaryOp::kShiftLeft, type, newbits, vo);
            auto* c3 = b.Binary(BinaryOp::kLessThan, bool_ty, offset, core::u32(32));
            auto* s3 = b.Call(type, core::BuiltinFn::kSelect, b.Zero(type), n, c3);
            // The u32 masks become T by a splat and, for signed T, a bitcast (an i32 cannot be
            // constructed from a u32).
            auto as_t = [&](Value* m) -> Value* {
                Value* splat = b.Construct(UFor(type), m)->Result();
                return is_signed ? b.Bitcast(type, splat)->Result() : splat;
            };
            Value* tm = as_t(mask->Result());
            auto* p1 = b.Binary(BinaryOp::kAnd, type, s3, tm);
            auto* nm = b.Unary(UnaryOp::kComplement, u32, mask);
            Value* tn = as_t(nm->Result());
            auto* p2 = b.Binary(BinaryOp::kAnd, type, e, tn);
            // The mask has cut newbits down to the field, and its complement has cleared the field
            // in e. The two parts share no bits, so an OR joins them.
            b.Binary(BinaryOp::kOr, TakeResult(call), p1, p2);
            call->Destroy();
            return;
        }
        case BuiltinPolyfillLevel::kNone:
            break;
    }
    LUMO_UNIMPLEMENTED() << "insertBits polyfill level";
}

}  // namespace lumo::core::ir::transform::builtin_polyfill
