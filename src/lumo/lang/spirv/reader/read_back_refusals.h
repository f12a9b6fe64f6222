// Test-only: the writer's modules of conformance cases that the SPIR-V reader refuses, by reason.

#ifndef LUMO_LANG_SPIRV_READER_READ_BACK_REFUSALS_H_
#define LUMO_LANG_SPIRV_READER_READ_BACK_REFUSALS_H_

#include <initializer_list>

namespace lumo::spirv::reader {

// Holds two lookup tables and no logic: the modules that fail to read back into WGSL, grouped by
// cause, and the modules that read back valid but with a changed resource kind. A row here joins
// one cause to the diagnostic text that proves it and to the module keys that share it, while the
// second table gives each key its own explanation. Both tables spell a key alike, so a key can be
// compared as a plain string. The rows own nothing: the texts are string literals, and copying a
// row copies only the view in `modules`, not the list behind it.
struct ReadBackRefusal {
    /// Why the reader cannot make WGSL of these modules.
    const char* reason;
    /// The text the reader's diagnostics must hold.
    const char* message;
    /// The modules must declare a subgroup capability.
    bool subgroups;
    /// Conformance case id, "|", entry point.
    std::initializer_list<const char*> modules;
};

// Rows are filled by position, and `reason` and `message` are both plain strings, so swapping them
// still compiles. `message` is a fragment, not the whole diagnostic: "unhandled instruction with
// opcode 3" stops after the first digit, so it covers the non-uniform group opcodes of SPIR-V,
// such as 333 and 366, but also any other opcode starting with 3; `subgroups` narrows that. Two
// rows share the 'workgroupBarrier' text, so only the module key tells them apart. A comma lost
// between two keys joins them into one string that names neither module.
inline const ReadBackRefusal kReadBackRefusals[] = {
    {"GLSL.std.450 Asinh is not among the extended instructions the reader translates",
     "unhandled GLSL.std.450 instruction 22",
     false,
     {
         "webgpu:shader,validation,expression,call,builtin,asinh:parameters:test=\"ptr_deref\"|main",
     }},
    {"modf's structure result (GLSL.std.450 ModfStruct) is not among the extended instructions the reader translates",
     "unhandled GLSL.std.450 instruction 36",
     false,
     {
         "webgpu:shader,validation,expression,call,builtin,modf:arguments:test=\"ptr_deref\"|main",
     }},
    {"WGSL's subgroup builtins have no counterpart among the instructions the reader translates",
     "unhandled instruction with opcode 3",
     true,
     {
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:data_type:type=\"abstract-float\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:data_type:type=\"f32\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:data_type:type=\"vec3<i32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:early_eval:stage=\"runtime\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:id_type:type=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:id_type:type=\"i32\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:id_type:type=\"u32\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:must_use:must_use=true|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:return_type:dataType=\"u32\";retType=\"u32\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:return_type:dataType=\"vec4<f32>\";retType=\"vec4<f32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadBroadcast:stage:stage=\"fragment\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:data_type:type=\"abstract-int\";op=\"quadSwapDiagonal\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:data_type:type=\"u32\";op=\"quadSwapX\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:data_type:type=\"vec4<f32>\";op=\"quadSwapY\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:early_eval:stage=\"runtime\";op=\"quadSwapDiagonal\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:early_eval:stage=\"runtime\";op=\"quadSwapX\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:must_use:must_use=true;op=\"quadSwapY\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:return_type:retType=\"f32\";op=\"quadSwapDiagonal\";paramType=\"abstract-float\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:return_type:retType=\"i32\";op=\"quadSwapX\";paramType=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:return_type:retType=\"vec2<i32>\";op=\"quadSwapX\";paramType=\"vec2<abstract-int>\"|main",
         "webgpu:shader,validation,expression,call,builtin,quadSwap:stage:stage=\"compute\";op=\"quadSwapY\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:data_type:type=\"abstract-int\";builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:data_type:type=\"f32\";builtin=\"subgroupExclusiveAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:data_type:type=\"vec3<u32>\";builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:data_type:type=\"vec4<abstract-float>\";builtin=\"subgroupExclusiveAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:early_eval:stage=\"runtime\";builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:early_eval:stage=\"runtime\";builtin=\"subgroupExclusiveAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:must_use:must_use=true;builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:return_type:dataType=\"i32\";retType=\"i32\";builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:return_type:dataType=\"vec2<f32>\";retType=\"vec2<f32>\";builtin=\"subgroupExclusiveAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAdd:stage:stage=\"fragment\";builtin=\"subgroupAdd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:data_type:type=\"bool\";op=\"subgroupAny\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:early_eval:stage=\"runtime\";op=\"subgroupAll\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:early_eval:stage=\"runtime\";op=\"subgroupAny\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:must_use:must_use=true;op=\"subgroupAll\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:return_type:type=\"bool\";op=\"subgroupAll\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupAnyAll:stage:stage=\"compute\";op=\"subgroupAll\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBallot:data_type:type=\"bool\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBallot:return_type:type=\"vec4<u32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBallot:stage:stage=\"compute\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBallot:stage:stage=\"fragment\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:data_type:type=\"abstract-int\";op=\"subgroupAnd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:data_type:type=\"i32\";op=\"subgroupXor\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:data_type:type=\"vec2<u32>\";op=\"subgroupOr\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:early_eval:stage=\"runtime\";op=\"subgroupXor\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:must_use:must_use=true;op=\"subgroupOr\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:return_type:retType=\"i32\";op=\"subgroupAnd\";paramType=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:return_type:retType=\"vec2<i32>\";op=\"subgroupOr\";paramType=\"vec2<abstract-int>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:return_type:retType=\"vec3<u32>\";op=\"subgroupXor\";paramType=\"vec3<u32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBitwise:stage:stage=\"fragment\";op=\"subgroupAnd\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:data_type:type=\"abstract-float\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:data_type:type=\"vec4<i32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:early_eval:stage=\"runtime\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:id_type:type=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:id_type:type=\"u32\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcast:return_type:dataType=\"f32\";retType=\"f32\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:data_type:type=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:data_type:type=\"vec3<f32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:early_eval:stage=\"runtime\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:must_use:must_use=true|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:return_type:dataType=\"u32\";retType=\"u32\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupBroadcastFirst:stage:stage=\"fragment\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupElect:early_eval:stage=\"runtime\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupElect:must_use:must_use=true|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupElect:return_type:type=\"bool\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupElect:stage:stage=\"compute\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:data_type:type=\"abstract-float\";op=\"subgroupMin\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:data_type:type=\"vec2<i32>\";op=\"subgroupMax\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:early_eval:stage=\"runtime\";op=\"subgroupMin\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:must_use:must_use=true;op=\"subgroupMax\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:return_type:retType=\"f32\";op=\"subgroupMin\";paramType=\"abstract-float\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:return_type:retType=\"i32\";op=\"subgroupMin\";paramType=\"abstract-int\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:return_type:retType=\"vec3<u32>\";op=\"subgroupMax\";paramType=\"vec3<u32>\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMinMax:stage:stage=\"fragment\";op=\"subgroupMax\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:data_type:type=\"abstract-int\";builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:data_type:type=\"f32\";builtin=\"subgroupExclusiveMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:data_type:type=\"vec3<u32>\";builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:data_type:type=\"vec4<abstract-float>\";builtin=\"subgroupExclusiveMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:early_eval:stage=\"runtime\";builtin=\"subgroupExclusiveMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:early_eval:stage=\"runtime\";builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:must_use:must_use=true;builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:return_type:dataType=\"i32\";retType=\"i32\";builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:return_type:dataType=\"vec2<f32>\";retType=\"vec2<f32>\";builtin=\"subgroupExclusiveMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupMul:stage:stage=\"fragment\";builtin=\"subgroupMul\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:data_type:type=\"vec2<f32>\";op=\"subgroupShuffle\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:early_eval:stage=\"runtime\";op=\"subgroupShuffle\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_early_eval:op=\"subgroupShuffle\";value=127;stage=\"constant\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_early_eval:op=\"subgroupShuffleDown\";value=128;stage=\"runtime\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_early_eval:op=\"subgroupShuffleUp\";value=0;stage=\"override\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_type:type=\"abstract-int\";op=\"subgroupShuffleUp\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_type:type=\"i32\";op=\"subgroupShuffle\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:param2_type:type=\"u32\";op=\"subgroupShuffleDown\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:return_type:retType=\"f32\";op=\"subgroupShuffleXor\";paramType=\"abstract-float\"|main",
         "webgpu:shader,validation,expression,call,builtin,subgroupShuffle:return_type:retType=\"i32\";op=\"subgroupShuffleUp\";paramType=\"abstract-int\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"for-nonunif-end-op\";cond=\"uniform_storage_ro\";expectation=true;op=\"subgroupShuffle\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"for-op-always-return\";cond=\"nonuniform_or2\";expectation=false;op=\"subgroupExclusiveAdd\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"for-unif-always-break-end-op\";cond=\"uniform_func_var\";expectation=true;op=\"subgroupExclusiveMul\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"for-unif-cond-continue-end-op\";cond=\"nonuniform_func_var\";expectation=false;op=\"quadSwapX\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"for-unif-op\";cond=\"uniform_and\";expectation=true;op=\"subgroupShuffleXor\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"if\";cond=\"uniform_storage_ro\";expectation=true;op=\"subgroupInclusiveMul\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"loop-always-break-end-op\";cond=\"nonuniform_builtin\";expectation=false;op=\"subgroupBroadcast\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"loop-always-return-continuing-cond-break-end-op\";cond=\"uniform_or\";expectation=true;op=\"subgroupAdd\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"loop-op-cond-break-continuing\";cond=\"uniform_const\";expectation=true;op=\"quadSwapY\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"while-nonunif-always-break-end-op\";cond=\"uniform_or\";expectation=true;op=\"subgroupMin\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"while-nonunif-cond-continue-end-op\";cond=\"nonuniform_or1\";expectation=false;op=\"subgroupBroadcast\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"while-unif-always-return-end-op\";cond=\"uniform_const\";expectation=true;op=\"subgroupMul\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"while-unif-op-always-break\";cond=\"nonuniform_builtin\";expectation=false;op=\"subgroupInclusiveAdd\";stage=\"fragment\"|main",
         "webgpu:shader,validation,uniformity,uniformity:basics,subgroups:statement=\"while-unif-op-always-continue\";cond=\"uniform_literal\";expectation=true;op=\"subgroupShuffleDown\";stage=\"compute\"|main",
         "webgpu:shader,validation,uniformity,uniformity:compute_builtin_values:builtin=\"num_workgroups\";type=\"vec3<u32>\";uniform=true;scope=\"subgroup\"|main",
         "webgpu:shader,validation,uniformity,uniformity:compute_builtin_values:builtin=\"workgroup_id\";type=\"vec3<u32>\";uniform=true;scope=\"subgroup\"|main",
         "webgpu:shader,validation,uniformity,uniformity:subgroups,parameters:op=\"subgroupShuffleDown\";uniform=true|main",
         "webgpu:shader,validation,uniformity,uniformity:subgroups,parameters:op=\"subgroupShuffleUp\";uniform=true|main",
         "webgpu:shader,validation,uniformity,uniformity:subgroups,parameters:op=\"subgroupShuffleXor\";uniform=true|main",
     }},
    {"a gather or sample of an integer texture: the reader takes only f32 textures to the sampling builtins",
     "sampled image must have float component type",
     false,
     {
         "webgpu:shader,validation,expression,call,builtin,textureGather:array_index_argument:textureType=\"texture_cube_array\";sampleType=\"vec4<i32>\";arrayIndexType=\"u32\";value=8;offset=false|fs",
         "webgpu:shader,validation,expression,call,builtin,textureGather:component_argument:textureType=\"texture_2d_array\";componentType=\"u32\";sampleType=\"vec4<u32>\";value=3;offset=false|fs",
         "webgpu:shader,validation,expression,call,builtin,textureGather:return_type:returnType=\"vec4<u32>\";textureType=\"texture_cube\";sampleType=\"vec4<u32>\";offset=false|fs",
     }},
    {"the subgroup builtins (SubgroupSize, SubgroupLocalInvocationId) have no WGSL builtin value the reader maps",
     "unknown SPIR-V builtin: ",
     true,
     {
         "webgpu:shader,validation,uniformity,uniformity:compute_builtin_values:builtin=\"subgroup_size\";type=\"u32\";uniform=true;scope=\"subgroup\"|main",
         "webgpu:shader,validation,uniformity,uniformity:compute_builtin_values:builtin=\"subgroup_size\";type=\"u32\";uniform=true;scope=\"workgroup\"|main",
         "webgpu:shader,validation,uniformity,uniformity:fragment_builtin_values:builtin=\"subgroup_invocation_id\";type=\"u32\"#1|main",
         "webgpu:shader,validation,uniformity,uniformity:fragment_builtin_values:builtin=\"subgroup_size\";type=\"u32\"#1|main",
     }},
    {"num_workgroups is uniform in WGSL, but the reader carries every pipeline input through a private variable, whose reads WGSL takes as non-uniform",
     "'workgroupBarrier' must only be called from uniform control flow",
     false,
     {
         "webgpu:shader,validation,uniformity,uniformity:compute_builtin_values:builtin=\"num_workgroups\";type=\"vec3<u32>\";uniform=true;scope=\"workgroup\"|main",
     }},
    {"workgroupUniformLoad becomes barriers around a plain load in SPIR-V; read back, the load of workgroup memory is non-uniform",
     "'workgroupBarrier' must only be called from uniform control flow",
     false,
     {
         "webgpu:shader,validation,uniformity,uniformity:pointers:case=\"wg_uniform_load_is_uniform\"|main",
     }},
    {"the writer bounds the loop with an iteration counter that may leave it before the body's uniform store, so the non-uniform initial value may reach the sample",
     "'textureSample' must only be called from uniform control flow",
     false,
     {
         "webgpu:shader,validation,uniformity,uniformity:function_variables:case=\"loop_body_uniform\";init=\"nonuniform\"|main",
     }},
};

/// Modules that read back valid, with a resource of another kind than the original's, and why.
struct ReadBackKindChange {
    // One key in the same form as an entry of `ReadBackRefusal::modules`: case id, "|", entry
    // point. The parameters inside the id are part of the key, quotes and order included, so it
    // has to be spelled exactly as the case is named.
    const char* module;
    // Explanatory text for a person, covering both why the kind changes and why the result is
    // still acceptable. There is no diagnostic fragment beside it as in `ReadBackRefusal`, because
    // these modules read back valid and so have no refusal to match.
    const char* reason;
};

// Each row is one module and its reason, both split over several literals that the compiler joins
// with nothing between them. The key's pieces therefore meet exactly at the ";" before "cond=",
// and the reason's pieces carry their own trailing spaces. The comma after "|main" is what
// separates the two fields: without it the key would swallow the reason and `reason` would be
// null. The array takes its size from its rows, so it needs at least one; with the last row
// removed, the empty initializer no longer compiles.
inline const ReadBackKindChange kReadBackKindChanges[] = {
    {"webgpu:shader,validation,uniformity,uniformity:basics:statement=\"loop-cond-break-end-op\";"
     "cond=\"storage_texture_rw\";expectation=false;op=\"fwidth\";stage=\"fragment\"|main",
     "an rgba8unorm read_write storage texture that the module only loads: the writer decorates it "
     "neither NonWritable nor NonReadable, but only r32float, r32sint and r32uint keep read_write "
     "without an extension; for other formats the image's uses decide, and a texture only loaded "
     "is a sampled texture"},
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_READ_BACK_REFUSALS_H_
