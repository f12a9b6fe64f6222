// Work-efficient exclusive prefix sum of one block per workgroup in workgroup memory, then the
// addition of each block's offset; and a histogram of 256 bins with atomics.
const BLOCK = 512u;

@group(0) @binding(0) var<storage, read_write> values : array<u32>;
@group(0) @binding(1) var<storage, read_write> block_sums : array<u32>;
@group(0) @binding(2) var<storage, read_write> histogram : array<atomic<u32>, 256>;

var<workgroup> temp : array<u32, BLOCK>;
var<workgroup> local_bins : array<atomic<u32>, 256>;

@compute @workgroup_size(256)
fn scan_blocks(@builtin(local_invocation_index) lid : u32,
               @builtin(workgroup_id) wid : vec3<u32>) {
  let base = wid.x * BLOCK;
  let n = arrayLength(&values);
  temp[2u * lid] = select(0u, values[base + 2u * lid], base + 2u * lid < n);
  temp[2u * lid + 1u] = select(0u, values[base + 2u * lid + 1u], base + 2u * lid + 1u < n);
  var offset = 1u;
  for (var d = BLOCK >> 1u; d > 0u; d >>= 1u) {
    workgroupBarrier();
    if (lid < d) {
      let ai = offset * (2u * lid + 1u) - 1u;
      let bi = offset * (2u * lid + 2u) - 1u;
      temp[bi] += temp[ai];
    }
    offset *= 2u;
  }
  if (lid == 0u) {
    block_sums[wid.x] = temp[BLOCK - 1u];
    temp[BLOCK - 1u] = 0u;
  }
  for (var d = 1u; d < BLOCK; d *= 2u) {
    offset >>= 1u;
    workgroupBarrier();
    if (lid < d) {
      let ai = offset * (2u * lid + 1u) - 1u;
      let bi = offset * (2u * lid + 2u) - 1u;
      let t = temp[ai];
      temp[ai] = temp[bi];
      temp[bi] += t;
    }
  }
  workgroupBarrier();
  if (base + 2u * lid < n) {
    values[base + 2u * lid] = temp[2u * lid];
  }
  if (base + 2u * lid + 1u < n) {
    values[base + 2u * lid + 1u] = temp[2u * lid + 1u];
  }
}

@compute @workgroup_size(256)
fn add_block_offsets(@builtin(global_invocation_id) gid : vec3<u32>,
                     @builtin(workgroup_id) wid : vec3<u32>) {
  let block = gid.x / BLOCK;
  if (block == 0u || gid.x >= arrayLength(&values)) {
    return;
  }
  var sum = 0u;
  for (var i = 0u; i < block; i++) {
    sum += block_sums[i];
  }
  values[gid.x] += sum;
}

@compute @workgroup_size(256)
fn build_histogram(@builtin(global_invocation_id) gid : vec3<u32>,
                   @builtin(local_invocation_index) lid : u32) {
  atomicStore(&local_bins[lid], 0u);
  workgroupBarrier();
  if (gid.x < arrayLength(&values)) {
    atomicAdd(&local_bins[values[gid.x] & 255u], 1u);
  }
  workgroupBarrier();
  let count = atomicLoad(&local_bins[lid]);
  if (count > 0u) {
    atomicAdd(&histogram[lid], count);
  }
}
