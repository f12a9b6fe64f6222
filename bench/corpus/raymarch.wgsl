// A ray-marched scene of signed distance functions drawn from a full-screen triangle: soft
// shadows, ambient occlusion and fog.
struct Uniforms {
  resolution : vec2<f32>,
  time : f32,
  steps : i32,
  camera : mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> u : Uniforms;

@vertex
fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  let p = vec2<f32>(f32(i % 2u) * 4.0 - 1.0, f32(i / 2u) * 4.0 - 1.0);
  return vec4<f32>(p, 0.0, 1.0);
}

fn sd_sphere(p : vec3<f32>, r : f32) -> f32 {
  return length(p) - r;
}

fn sd_box(p : vec3<f32>, b : vec3<f32>) -> f32 {
  let q = abs(p) - b;
  return length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
}

fn sd_torus(p : vec3<f32>, t : vec2<f32>) -> f32 {
  let q = vec2<f32>(length(p.xz) - t.x, p.y);
  return length(q) - t.y;
}

fn smooth_min(a : f32, b : f32, k : f32) -> f32 {
  let h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
  return mix(b, a, h) - k * h * (1.0 - h);
}

fn scene(p : vec3<f32>) -> vec2<f32> {
  let plane = p.y + 1.0;
  let s = sd_sphere(p - vec3<f32>(sin(u.time), 0.0, 0.0), 0.8);
  let bx = sd_box(p - vec3<f32>(-1.5, -0.2, 1.0), vec3<f32>(0.5, 0.8, 0.5));
  let t = sd_torus(p - vec3<f32>(1.5, 0.0, 1.0), vec2<f32>(0.6, 0.2));
  var res = vec2<f32>(plane, 0.0);
  let blob = smooth_min(s, bx, 0.5);
  if (blob < res.x) {
    res = vec2<f32>(blob, 1.0);
  }
  if (t < res.x) {
    res = vec2<f32>(t, 2.0);
  }
  return res;
}

fn normal_at(p : vec3<f32>) -> vec3<f32> {
  let e = vec2<f32>(0.001, 0.0);
  return normalize(vec3<f32>(scene(p + e.xyy).x - scene(p - e.xyy).x,
                             scene(p + e.yxy).x - scene(p - e.yxy).x,
                             scene(p + e.yyx).x - scene(p - e.yyx).x));
}

fn soft_shadow(ro : vec3<f32>, rd : vec3<f32>) -> f32 {
  var res = 1.0;
  var t = 0.02;
  for (var i = 0; i < 32; i++) {
    let h = scene(ro + rd * t).x;
    res = min(res, 8.0 * h / t);
    t += clamp(h, 0.02, 0.2);
    if (res < 0.001 || t > 10.0) {
      break;
    }
  }
  return clamp(res, 0.0, 1.0);
}

fn ambient_occlusion(p : vec3<f32>, n : vec3<f32>) -> f32 {
  var occ = 0.0;
  var scale = 1.0;
  for (var i = 1; i <= 5; i++) {
    let h = 0.03 * f32(i);
    occ += (h - scene(p + n * h).x) * scale;
    scale *= 0.9;
  }
  return clamp(1.0 - 3.0 * occ, 0.0, 1.0);
}

@fragment
fn fs(@builtin(position) frag : vec4<f32>) -> @location(0) vec4<f32> {
  let uv = (2.0 * frag.xy - u.resolution) / u.resolution.y;
  let ro = (u.camera * vec4<f32>(0.0, 0.0, 0.0, 1.0)).xyz;
  let rd = normalize((u.camera * vec4<f32>(uv.x, -uv.y, -1.5, 0.0)).xyz);
  var t = 0.0;
  var material = -1.0;
  for (var i = 0; i < u.steps; i++) {
    let h = scene(ro + rd * t);
    if (abs(h.x) < 0.0005 * t) {
      material = h.y;
      break;
    }
    t += h.x;
    if (t > 20.0) {
      break;
    }
  }
  var color = vec3<f32>(0.6, 0.7, 0.9) - rd.y * 0.4;
  if (material >= 0.0) {
    let p = ro + rd * t;
    let n = normal_at(p);
    let l = normalize(vec3<f32>(0.6, 0.7, -0.4));
    var albedo = vec3<f32>(0.2 + 0.2 * (floor(p.x) + floor(p.z)) % 2.0);
    switch (i32(material)) {
      case 1: { albedo = vec3<f32>(0.8, 0.3, 0.2); }
      case 2: { albedo = vec3<f32>(0.2, 0.6, 0.9); }
      default: {}
    }
    let diffuse = clamp(dot(n, l), 0.0, 1.0) * soft_shadow(p, l);
    let ao = ambient_occlusion(p, n);
    color = albedo * (diffuse + 0.2 * ao);
    color = mix(color, vec3<f32>(0.6, 0.7, 0.9), 1.0 - exp(-0.02 * t * t));
  }
  return vec4<f32>(pow(color, vec3<f32>(0.4545)), 1.0);
}
