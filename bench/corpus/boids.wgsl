// Flocking simulation: each particle steers by the cohesion, separation and alignment of its
// neighbours; a render pass draws each particle as a small oriented triangle.
struct Particle {
  pos : vec2<f32>,
  vel : vec2<f32>,
}

struct SimParams {
  delta_t : f32,
  rule1_distance : f32,
  rule2_distance : f32,
  rule3_distance : f32,
  rule1_scale : f32,
  rule2_scale : f32,
  rule3_scale : f32,
}

@group(0) @binding(0) var<uniform> params : SimParams;
@group(0) @binding(1) var<storage, read> particles_in : array<Particle>;
@group(0) @binding(2) var<storage, read_write> particles_out : array<Particle>;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id : vec3<u32>) {
  let index = id.x;
  let count = arrayLength(&particles_in);
  if (index >= count) {
    return;
  }
  var v_pos = particles_in[index].pos;
  var v_vel = particles_in[index].vel;
  var c_mass = vec2<f32>(0.0);
  var c_vel = vec2<f32>(0.0);
  var col_vel = vec2<f32>(0.0);
  var c_mass_count = 0u;
  var c_vel_count = 0u;
  for (var i = 0u; i < count; i++) {
    if (i == index) {
      continue;
    }
    let pos = particles_in[i].pos;
    let vel = particles_in[i].vel;
    let d = distance(pos, v_pos);
    if (d < params.rule1_distance) {
      c_mass += pos;
      c_mass_count++;
    }
    if (d < params.rule2_distance) {
      col_vel -= pos - v_pos;
    }
    if (d < params.rule3_distance) {
      c_vel += vel;
      c_vel_count++;
    }
  }
  if (c_mass_count > 0u) {
    c_mass = c_mass / f32(c_mass_count) - v_pos;
  }
  if (c_vel_count > 0u) {
    c_vel /= f32(c_vel_count);
  }
  v_vel += c_mass * params.rule1_scale + col_vel * params.rule2_scale + c_vel * params.rule3_scale;
  v_vel = normalize(v_vel) * clamp(length(v_vel), 0.0, 0.1);
  v_pos = v_pos + v_vel * params.delta_t;
  if (v_pos.x < -1.0) { v_pos.x = 1.0; }
  if (v_pos.x > 1.0) { v_pos.x = -1.0; }
  if (v_pos.y < -1.0) { v_pos.y = 1.0; }
  if (v_pos.y > 1.0) { v_pos.y = -1.0; }
  particles_out[index].pos = v_pos;
  particles_out[index].vel = v_vel;
}

struct RenderOut {
  @builtin(position) position : vec4<f32>,
  @location(0) color : vec4<f32>,
}

@vertex
fn render_vs(@location(0) a_pos : vec2<f32>,
             @location(1) a_vel : vec2<f32>,
             @location(2) shape : vec2<f32>) -> RenderOut {
  let angle = -atan2(a_vel.x, a_vel.y);
  let pos = vec2<f32>(shape.x * cos(angle) - shape.y * sin(angle),
                      shape.x * sin(angle) + shape.y * cos(angle));
  var out : RenderOut;
  out.position = vec4<f32>(pos + a_pos, 0.0, 1.0);
  out.color = vec4<f32>(1.0 - sin(angle + 1.0) - a_vel.y, pos.x * 100.0 - a_vel.y + 0.1,
                        a_vel.x + cos(angle + 0.5), 1.0);
  return out;
}

@fragment
fn render_fs(@location(0) color : vec4<f32>) -> @location(0) vec4<f32> {
  return color;
}
