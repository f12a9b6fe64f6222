// The WGSL programs the writers' benchmarks make (the larger program, which they all compile so
// that their figures compare; a program of many entry points; a function of many loops), also
// pinned by the SPIR-V writer's digest test.
#ifndef BENCH_LARGER_WGSL_PROGRAM_H_
#define BENCH_LARGER_WGSL_PROGRAM_H_

#include <cstdint>
#include <string>

/// A compute program of @p helpers helper functions (loops, switches, matrices built from
/// scalars, structures, workgroup memory, builtins) called from one entry point, and a fragment
/// entry point sampling a texture: about 20 lines per helper.
inline std::string LargerWgslBenchProgram(int helpers) {
    std::string out = R"(struct Particle {
  pos : vec4<f32>,
  vel : vec4<f32>,
  m : mat4x4<f32>,
  id : u32,
}
struct Params {
  t : f32,
  count : u32,
  scale : vec2<f32>,
}
@group(0) @binding(0) var<storage, read_write> particles : array<Particle>;
@group(0) @binding(1) var<uniform> params : Params;
@group(0) @binding(2) var tex : texture_2d<f32>;
@group(0) @binding(3) var smp : sampler;
var<workgroup> tile : array<vec4<f32>, 64>;
)";
    for (int i = 0; i < helpers; i++) {
        const std::string n = std::to_string(i);
        out += "fn step_" + n + "(p : Particle, t : f32, li : u32) -> vec4<f32> {\n" +
               "  var acc = vec4<f32>(f32(" + n + "));\n" + "  for (var k = 0u; k < " +
               std::to_string(4 + i % 5) + "u; k++) {\n" +
               "    let m = mat2x2<f32>(t, f32(k), p.pos.x, p.vel.y);\n" +
               "    acc += p.m * p.vel * f32(k) + vec4(m[0], m[1]);\n" +
               "    if (acc.x > 100.0) {\n      break;\n    }\n" + "    switch (k % 3u) {\n" +
               "      case 0u: { acc.y += sin(t * f32(k)); }\n" +
               "      case 1u: { acc.z = clamp(acc.z, -1.0, 1.0); }\n" +
               "      default: { acc.w = dot(acc, p.pos) / (f32(p.id) + 1.0); }\n" + "    }\n" +
               "  }\n" + "  let idx = (li + " + n + "u) % 64u;\n" +
               "  return acc + tile[idx] * select(0.5, 2.0, (p.id & " + n + "u) != 0u);\n" + "}\n";
    }
    out += R"(@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) gid : vec3<u32>,
            @builtin(local_invocation_index) li : u32) {
  let i = min(gid.x, params.count - 1u);
  tile[li] = particles[i].pos;
  workgroupBarrier();
  let p = particles[i];
  var sum = vec4<f32>();
)";
    for (int i = 0; i < helpers; i++) {
        out += "  sum += step_" + std::to_string(i) + "(p, params.t, li);\n";
    }
    out += R"(  particles[i].pos = sum;
  particles[i].vel = normalize(sum - p.pos) * length(params.scale);
}
@fragment
fn shade(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {
  let c = textureSample(tex, smp, uv * params.scale);
  return vec4(c.rgb * params.t, c.a);
}
)";
    return out;
}

/// The larger program of @p count helpers, and one compute entry point per helper that calls only
/// that helper: each entry point reaches a small part of the program.
inline std::string ManyEntryPointsWgslBenchProgram(int count) {
    std::string wgsl = LargerWgslBenchProgram(count);
    for (int i = 0; i < count; i++) {
        const std::string n = std::to_string(i);
        wgsl += "@compute @workgroup_size(64)\nfn entry_" + n +
                "(@builtin(local_invocation_index) li : u32) {\n" + "  particles[li].pos = step_" +
                n + "(particles[li], params.t, li);\n}\n";
    }
    return wgsl;
}

/// What bounds each loop of ManyLoopsWgslBenchProgram.
enum class LoopBoundKind {
    /// A constant: the loop analysis proves each loop ends.
    kConstant,
    /// The storage variable the function writes at its end: no loop is proven to end, so each
    /// gets a loop guard (core.PreventInfiniteLoops) and reads storage (the robustness transform).
    kStorage,
};

/// A compute entry point of @p count sequential loops, each adding its counter to one local
/// variable, each bounded as @p bound says.
inline std::string ManyLoopsWgslBenchProgram(int64_t count,
                                             LoopBoundKind bound = LoopBoundKind::kConstant) {
    std::string wgsl =
        "@group(0) @binding(0) var<storage, read_write> result : i32;\n"
        "@compute @workgroup_size(1) fn main() {\n"
        "  var acc = 0;\n";
    const char* loop = bound == LoopBoundKind::kStorage
                           ? "  for (var i = 0; i < result; i++) { acc += i; }\n"
                           : "  for (var i = 0; i < 4; i++) { acc += i; }\n";
    for (int64_t i = 0; i < count; ++i) {
        wgsl += loop;
    }
    wgsl += "  result = acc;\n}\n";
    return wgsl;
}

#endif  // BENCH_LARGER_WGSL_PROGRAM_H_
