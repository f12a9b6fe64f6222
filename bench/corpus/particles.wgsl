// A particle system: a compute pass integrates particles with a pseudo-random respawn, a vertex
// pass expands each into a camera-facing quad and a fragment pass fades it out.
struct RenderParams {
  model_view_proj : mat4x4<f32>,
  right : vec3<f32>,
  up : vec3<f32>,
}

struct SimulationParams {
  delta_time : f32,
  seed : vec4<f32>,
}

struct Particle {
  position : vec3<f32>,
  lifetime : f32,
  color : vec4<f32>,
  velocity : vec3<f32>,
}

struct Particles {
  particles : array<Particle>,
}

@group(0) @binding(0) var<uniform> render_params : RenderParams;
@group(0) @binding(1) var<uniform> sim_params : SimulationParams;
@group(0) @binding(2) var<storage, read_write> data : Particles;
@group(0) @binding(3) var spawn_texture : texture_2d<f32>;

var<private> rand_seed : vec2<f32>;

fn init_rand(invocation_id : u32, seed : vec4<f32>) {
  rand_seed = seed.xz;
  rand_seed = fract(rand_seed * cos(35.456 + f32(invocation_id) * seed.yw));
  rand_seed = fract(rand_seed * cos(41.235 + f32(invocation_id) * seed.xw));
}

fn rand() -> f32 {
  rand_seed.x = fract(cos(dot(rand_seed, vec2<f32>(23.14077926, 232.61690225))) * 136.8168);
  rand_seed.y = fract(cos(dot(rand_seed, vec2<f32>(54.47856553, 345.84153136))) * 534.7645);
  return rand_seed.y;
}

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) global_invocation_id : vec3<u32>) {
  let idx = global_invocation_id.x;
  if (idx >= arrayLength(&data.particles)) {
    return;
  }
  init_rand(idx, sim_params.seed);
  var particle = data.particles[idx];
  particle.velocity.z = particle.velocity.z - sim_params.delta_time * 0.5;
  particle.position = particle.position + sim_params.delta_time * particle.velocity;
  particle.lifetime = particle.lifetime - sim_params.delta_time;
  particle.color.a = smoothstep(0.0, 0.5, particle.lifetime);
  if (particle.lifetime < 0.0) {
    let dims = textureDimensions(spawn_texture);
    var coord = vec2<i32>(0);
    for (var level = 0; level < 8; level++) {
      coord = vec2<i32>(vec2<f32>(dims) * vec2<f32>(rand(), rand()));
      if (textureLoad(spawn_texture, coord, 0).a > 0.5) {
        break;
      }
    }
    let uv = vec2<f32>(coord) / vec2<f32>(dims);
    particle.position = vec3<f32>((uv - 0.5) * 3.0 * vec2<f32>(1.0, -1.0), 0.0);
    particle.color = textureLoad(spawn_texture, coord, 0);
    particle.velocity.x = (rand() - 0.5) * 0.1;
    particle.velocity.y = (rand() - 0.5) * 0.1;
    particle.velocity.z = rand() * 0.3;
    particle.lifetime = 0.5 + rand() * 3.0;
  }
  data.particles[idx] = particle;
}

struct VertexInput {
  @location(0) position : vec3<f32>,
  @location(1) color : vec4<f32>,
  @location(2) quad_pos : vec2<f32>,
}

struct VertexOutput {
  @builtin(position) position : vec4<f32>,
  @location(0) color : vec4<f32>,
  @location(1) quad_pos : vec2<f32>,
}

@vertex
fn vs_main(in : VertexInput) -> VertexOutput {
  var quad_pos = mat2x3<f32>(render_params.right, render_params.up) * in.quad_pos;
  var position = in.position + quad_pos * 0.01;
  var out : VertexOutput;
  out.position = render_params.model_view_proj * vec4<f32>(position, 1.0);
  out.color = in.color;
  out.quad_pos = in.quad_pos;
  return out;
}

@fragment
fn fs_main(in : VertexOutput) -> @location(0) vec4<f32> {
  var color = in.color;
  color.a = color.a * max(1.0 - length(in.quad_pos), 0.0);
  return color;
}
