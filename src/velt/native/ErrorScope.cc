#include "velt/native/ErrorScope.h"

#include <utility>

#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

wgpu::ErrorType MatchingTypeOfFilter(wgpu::ErrorFilter filter) {
    switch (filter) {
        case wgpu::ErrorFilter::Validation:
            return wgpu::ErrorType::Validation;
        case wgpu::ErrorFilter::OutOfMemory:
            return wgpu::ErrorType::OutOfMemory;
        case wgpu::ErrorFilter::Internal:
            return wgpu::ErrorType::Internal;
    }
    return wgpu::ErrorType::Internal;
}

}  // namespace

ErrorScope::ErrorScope(wgpu::ErrorType matchingType)
    : matchingType(matchingType), capturedType(wgpu::ErrorType::NoError) {}

ErrorScope::ErrorScope(wgpu::ErrorType type, std::string message)
    : matchingType(type), capturedType(type), errorMessage(std::move(message)) {}

ErrorScopeStack::ErrorScopeStack() = default;

ErrorScopeStack::~ErrorScopeStack() = default;

void ErrorScopeStack::Push(wgpu::ErrorFilter filter) {
    mScopes.emplace_back(MatchingTypeOfFilter(filter));
}

std::optional<ErrorScope> ErrorScopeStack::Pop() {
    // back() of an empty vector would read before its storage.
    if (mScopes.empty()) {
        return std::nullopt;
    }
    ErrorScope scope = std::move(mScopes.back());
    mScopes.pop_back();
    return scope;
}

bool ErrorScopeStack::HandleError(wgpu::ErrorType type, std::string_view message) {
    for (auto it = mScopes.rbegin(); it != mScopes.rend(); ++it) {
        if (it->matchingType != type) {
            continue;
        }
        // The first error wins; later ones of the same type are dropped here
        // rather than passed outward or reported as uncaptured.
        if (it->capturedType == wgpu::ErrorType::NoError) {
            it->capturedType = type;
            it->errorMessage = std::string(message);
        }
        return true;
    }
    return false;
}

}  // namespace velt::native
