// Tests of the inspector's override records: the module's overrides, their ids by name, and the
// overrides each entry point references.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/inspector/inspector.h"
#include "lumo/lang/wgsl/inspector/inspector_test_helper.h"

namespace lumo::inspector {
namespace {

using test::ParseValid;

// The names of @p overrides in order.
std::vector<std::string> Names(const std::vector<Override>& overrides) {
    std::vector<std::string> names;
    for (const Override& o : overrides) {
        names.push_back(o.name);
    }
    return names;
}

TEST(InspectorOverrideTest, ModuleWithoutOverridesGivesNothing) {
    auto parsed = ParseValid("const c = 1;\nvar<private> p : i32;\n@fragment fn main() {}");
    Inspector inspector(parsed.program);
    EXPECT_TRUE(inspector.GetOverrides().empty());
    EXPECT_TRUE(inspector.GetNamedOverrideIds().empty());
    EXPECT_TRUE(inspector.GetEntryPoint("main").overrides.empty());
    EXPECT_FALSE(inspector.HasError());
}

TEST(InspectorOverrideTest, RecordsFollowTheDeclarations) {
    auto parsed = ParseValid(R"(
enable f16;
override a : f32;
@id(7) override b : u32 = 3u;
override c : f16 = 1.0h;
override d = true;
@id(2) override e : i32;
const not_an_override = 4;
var<private> neither : f32;
@compute @workgroup_size(1) fn main() {}
)");
    Inspector inspector(parsed.program);
    std::vector<Override> overrides = inspector.GetOverrides();
    // Declaration order, not sorted by id.
    ASSERT_EQ(Names(overrides), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    struct Expected {
        uint16_t id;
        Override::Type type;
        bool is_initialized;
        bool is_id_specified;
    };
    // The resolver allocates the ids not written with @id, lowest free first.
    const Expected expected[] = {
        {0, Override::Type::kFloat32, false, false}, {7, Override::Type::kUint32, true, true},
        {1, Override::Type::kFloat16, true, false},  {3, Override::Type::kBool, true, false},
        {2, Override::Type::kInt32, false, true},
    };
    for (size_t i = 0; i < overrides.size(); i++) {
        SCOPED_TRACE(overrides[i].name);
        EXPECT_EQ(overrides[i].id.value, expected[i].id);
        EXPECT_EQ(overrides[i].type, expected[i].type);
        EXPECT_EQ(overrides[i].is_initialized, expected[i].is_initialized);
        EXPECT_EQ(overrides[i].is_id_specified, expected[i].is_id_specified);
    }

    std::map<std::string, OverrideId> ids = inspector.GetNamedOverrideIds();
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids["a"].value, 0u);
    EXPECT_EQ(ids["b"].value, 7u);
    EXPECT_EQ(ids["c"].value, 1u);
    EXPECT_EQ(ids["d"].value, 3u);
    EXPECT_EQ(ids["e"].value, 2u);
}

// An entry point's overrides are those it references: through its body, the functions it calls,
// its workgroup size, and the initializers of the overrides it uses. Overrides that only another
// entry point uses, or none, stay out.
TEST(InspectorOverrideTest, EntryPointListsTheOverridesItReferences) {
    auto parsed = ParseValid(R"(
override unused : f32;
override scale : f32 = 2.0;
@id(10) override width : u32 = 8u;
override base : i32 = 1;
override derived : i32 = base * 2;
override other : u32;

fn helper() -> f32 { return scale; }

@compute @workgroup_size(width) fn main() {
  _ = helper();
  _ = derived;
}

@fragment fn fs() -> @location(0) vec4u { return vec4u(other); }
)");
    Inspector inspector(parsed.program);

    EntryPoint main = inspector.GetEntryPoint("main");
    std::vector<std::string> names = Names(main.overrides);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"base", "derived", "scale", "width"}));
    for (const Override& o : main.overrides) {
        if (o.name == "width") {
            EXPECT_EQ(o.id.value, 10u);
            EXPECT_TRUE(o.is_id_specified);
            EXPECT_EQ(o.type, Override::Type::kUint32);
        }
    }
    EXPECT_FALSE(main.workgroup_size.has_value());

    EntryPoint fs = inspector.GetEntryPoint("fs");
    EXPECT_EQ(Names(fs.overrides), (std::vector<std::string>{"other"}));

    // Every override of the module, used or not.
    EXPECT_EQ(Names(inspector.GetOverrides()),
              (std::vector<std::string>{"unused", "scale", "width", "base", "derived", "other"}));
    EXPECT_EQ(inspector.GetNamedOverrideIds().count("unused"), 1u);
    EXPECT_FALSE(inspector.HasError());
}

}  // namespace
}  // namespace lumo::inspector
