// The working state of hlsl.DecomposeStorageAccess, shared by its .cc files.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_STATE_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_STATE_H_

#include <cstdint>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/hlsl/builtin_fn.h"
#include "lumo/lang/hlsl/writer/raise/decompose_access_common.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::hlsl::writer::raise::detail {

/// The byte offset of a storage access: the folded constant and the run-time u32 terms in the
/// order the chain added them. Each branch of a chain works on its own copy.
struct StorageByteOffset {
    // Constant indices fold in here: a member at byte 16, then element 3 with stride 16, gives 16
    // + 48 = 64.
    uint32_t constant_bytes = 0;
    // Terms are already scaled to bytes, so OffsetValue just adds them up: an i32 index j with
    // stride 4 is held as u32(j) * 4.
    Vector<core::ir::Value*, 4> dynamic_terms;
};

/// One run of the pass over one module.
struct StorageAccessState {
    // Declared first because the initializers of b and ty read it, and members are initialized in
    // declaration order.
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    // A helper's body names its buffer directly instead of taking it as a parameter, so the key
    // needs the variable as well as the type.
    Hashmap<VarTypeKey, core::ir::Function*, 8> load_helpers;
    // Kept apart from load_helpers because one variable and type can need both a load and a store
    // helper, whose signatures differ.
    Hashmap<VarTypeKey, core::ir::Function*, 8> store_helpers;

    explicit StorageAccessState(core::ir::Module& module) : ir(module) {}

    void Run();

    // Walk and offsets.
    void AddIndex(core::ir::Value* index, uint32_t size, StorageByteOffset& offset);
    // Without run-time terms the result is a plain constant such as 64u. Otherwise the sum starts
    // at the constant, even when that is 0: 0u + i * 16 + u32(j) * 4.
    core::ir::Value* OffsetValue(const StorageByteOffset& offset);
    // The offset comes by value, so the indices added for this access do not leak into a sibling
    // access made from the same let.
    void RewriteAccess(core::ir::Access* access,
                       core::ir::Var* var,
                       const core::type::Type* object_type,
                       StorageByteOffset offset);
    void RewriteLoad(core::ir::Instruction* inst,
                     core::ir::Var* var,
                     const StorageByteOffset& offset);
    void RewriteStore(core::ir::Instruction* inst,
                      core::ir::Var* var,
                      core::ir::Value* value,
                      const StorageByteOffset& offset);
    void RewriteLoadVectorElement(core::ir::LoadVectorElement* lve,
                                  core::ir::Var* var,
                                  const core::type::Type* vector_type);
    void RewriteStoreVectorElement(core::ir::StoreVectorElement* sve,
                                   core::ir::Var* var,
                                   const core::type::Type* vector_type);
    /// Dispatches a builtin call on a storage pointer that reached @p type at @p offset.
    void RewriteBuiltin(core::ir::CoreBuiltinCall* call,
                        core::ir::Var* var,
                        const core::type::Type* type,
                        const StorageByteOffset& offset);

    // Loads, stores and helpers.
    core::ir::Value* EmitLoad(core::ir::Var* var,
                              const core::type::Type* type,
                              core::ir::Value* offset);
    void EmitStore(core::ir::Var* var, core::ir::Value* value, core::ir::Value* offset);
    core::ir::Value* EmitScalarOrVectorLoad(core::ir::Var* var,
                                            const core::type::Type* type,
                                            core::ir::Value* offset);
    void EmitScalarOrVectorStore(core::ir::Var* var,
                                 core::ir::Value* value,
                                 core::ir::Value* offset);
    // Building is depth first: for array<S, 4> the helper of S is made while the array's loop body
    // is being emitted, so load_helpers can gain entries before the outer helper is complete.
    core::ir::Function* LoadHelper(core::ir::Var* var, const core::type::Type* type);
    core::ir::Function* StoreHelper(core::ir::Var* var, const core::type::Type* type);

    // Atomics and arrayLength.
    void RewriteInterlocked(core::ir::Var* var,
                            core::ir::CoreBuiltinCall* call,
                            const StorageByteOffset& offset,
                            hlsl::BuiltinFn func);
    // HLSL byte-address buffers have no interlocked load, store or subtraction, so these three
    // builtins have no like-named method to hand to RewriteInterlocked.
    void RewriteAtomicLoad(core::ir::Var* var,
                           core::ir::CoreBuiltinCall* call,
                           const StorageByteOffset& offset);
    void RewriteAtomicStore(core::ir::Var* var,
                            core::ir::CoreBuiltinCall* call,
                            const StorageByteOffset& offset);
    void RewriteAtomicSub(core::ir::Var* var,
                          core::ir::CoreBuiltinCall* call,
                          const StorageByteOffset& offset);
    // InterlockedCompareExchange hands back just the original value, so whether the exchange took
    // place has to be found by comparing.
    void RewriteAtomicCompareExchange(core::ir::Var* var,
                                      core::ir::CoreBuiltinCall* call,
                                      const StorageByteOffset& offset);
    // GetDimensions counts the bytes of the whole buffer, so the bytes before the array must come
    // off before dividing by the stride: 80 bytes with the array at 16 and stride 16 hold 4
    // elements. The offset is a plain number because a run-time array can only end its structure,
    // with no run-time index before it.
    void RewriteArrayLength(core::ir::Var* var,
                            core::ir::CoreBuiltinCall* call,
                            const core::type::Type* type,
                            uint32_t offset);

    /// True for arrayLength and the eleven atomic builtins.
    static bool IsStorageBuiltin(core::BuiltinFn func);
};

}  // namespace lumo::hlsl::writer::raise::detail

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_ACCESS_STATE_H_
