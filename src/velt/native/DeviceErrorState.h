// The device's per-thread error scope stacks and the warnings it already emitted: Abseil hash
// containers kept out of Device.h, which most of the frontend includes. Only the device's own
// files include this header.
#ifndef VELT_NATIVE_DEVICEERRORSTATE_H_
#define VELT_NATIVE_DEVICEERRORSTATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velt/native/Device.h"
#include "velt/native/ErrorScope.h"

namespace velt::native {

// Keyed by the thread number (GetCurrentThreadNumber).
struct DeviceBase::ErrorScopeStacks
    : absl::flat_hash_map<uint64_t, std::unique_ptr<ErrorScopeStack>> {};

struct DeviceBase::EmittedWarnings : absl::flat_hash_set<std::string> {};

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICEERRORSTATE_H_
