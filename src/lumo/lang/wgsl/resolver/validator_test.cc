// Tests of the validator: WGSL in, exact diagnostics out, and the checks that WGSL cannot reach
// yet over hand-built types.

#include "lumo/lang/wgsl/resolver/validator.h"
#include "gtest/gtest.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
