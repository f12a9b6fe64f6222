// Tests of the attribute nodes: their names, the internal attributes and the attribute lookup.

#include <string>

#include <gtest/gtest.h>
#include <vector>

#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/test_helper.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;

// Builds attribute nodes with a TestBuilder and checks the name each reports, the values that
// construction stores, and how GetAttribute picks an entry from a list. The name cases sit in one
// table walked by a single loop, so covering a further attribute takes only a further row. Every
// test makes its own builder and uses its nodes only while that builder is alive.
TEST(AttributeTest, Names) {
    TestBuilder b;
    // One expression serves as the argument of many rows, since only the names are read and the
    // argument is never evaluated.
    auto* e = b.Expr("e");
    auto* rule = b.Create<DiagnosticRuleName>(b.Ident("derivative_uniformity"));
    struct Case {
        const Attribute* attribute;
        const char* name;
    };
    // StageAttribute appears four times because its name follows the stage: vertex, fragment and
    // compute give their own keyword, while kNone gives the plain word "stage".
    const std::vector<Case> kCases = {
        {b.Create<BuiltinAttribute>(core::BuiltinValue::kPosition), "builtin"},
        {b.Create<InterpolateAttribute>(core::InterpolationType::kFlat,
                                        core::InterpolationSampling::kFirst),
         "interpolate"},
        {b.Create<StageAttribute>(PipelineStage::kVertex), "vertex"},
        {b.Create<StageAttribute>(PipelineStage::kFragment), "fragment"},
        {b.Create<StageAttribute>(PipelineStage::kCompute), "compute"},
        {b.Create<StageAttribute>(PipelineStage::kNone), "stage"},
        {b.Create<WorkgroupAttribute>(e, nullptr, nullptr), "workgroup_size"},
        {b.Create<IdAttribute>(e), "id"},
        {b.Create<BindingAttribute>(e), "binding"},
        {b.Create<GroupAttribute>(e), "group"},
        {b.Create<LocationAttribute>(e), "location"},
        {b.Create<BlendSrcAttribute>(e), "blend_src"},
        {b.Create<ColorAttribute>(e), "color"},
        {b.Create<InputAttachmentIndexAttribute>(e), "input_attachment_index"},
        {b.Create<StructMemberSizeAttribute>(e), "size"},
        {b.Create<StructMemberAlignAttribute>(e), "align"},
        {b.Create<StructMemberOffsetAttribute>(e), "offset"},
        {b.Create<StrideAttribute>(16u), "stride"},
        {b.Create<DiagnosticAttribute>(DiagnosticControl(wgsl::DiagnosticSeverity::kOff, rule)),
         "diagnostic"},
        {b.Create<InvariantAttribute>(), "invariant"},
        {b.Create<MustUseAttribute>(), "must_use"},
        {b.Create<RowMajorAttribute>(), "row_major"},
        {b.CreateWithoutSource<DisableValidationAttribute>(DisabledValidation::kFunctionHasNoBody),
         "internal"},
    };
    for (const Case& c : kCases) {
        // The class name is added to the failure message because the loop gives the same line for
        // each row.
        EXPECT_EQ(c.attribute->Name(), c.name) << c.attribute->TypeInfo().name;
    }
}

// The name table never looks at the stored values, so the two interpolation fields are checked
// here, with a different enumerator for each.
TEST(AttributeTest, InterpolateKeepsTypeAndSamplingApart) {
    TestBuilder b;
    auto* attr = b.Create<InterpolateAttribute>(core::InterpolationType::kLinear,
                                                core::InterpolationSampling::kCentroid);
    EXPECT_EQ(attr->type, core::InterpolationType::kLinear);
    EXPECT_EQ(attr->sampling, core::InterpolationSampling::kCentroid);
}

TEST(AttributeTest, DisableValidationNames) {
    TestBuilder b;
    // Indexed by the numeric value of DisabledValidation, so the order here must follow the enum's
    // values.
    const char* kNames[] = {
        "disable_validation__function_has_no_body",
        "disable_validation__binding_point_collision",
        "disable_validation__function_parameter",
        "disable_validation__ignore_stride",
        "disable_validation__ignore_clip_distances_type",
        "<invalid>",
    };
    // The bound has to match the length of kNames. Values 0 to 4 yield a specific name, and value
    // 5 yields "<invalid>".
    for (uint32_t value = 0; value < 6; ++value) {
        auto* attr = b.CreateWithoutSource<DisableValidationAttribute>(
            static_cast<DisabledValidation>(value));
        // InternalName tells the disabled checks apart, whereas Name gives "internal" for this
        // class, as the last row of the name table expects.
        EXPECT_EQ(attr->InternalName(), kNames[value]);
        // Is accepts a base class here; GetAttribute compares the exact class instead.
        EXPECT_TRUE(attr->Is<InternalAttribute>());
        EXPECT_TRUE(attr->dependencies.IsEmpty());
        // Internal attributes never carry a source range.
        EXPECT_EQ(attr->source, Source{});
    }
}

// Covers the ways the lookup can end: a match after skipped entries, a list without a match, and
// an empty list.
TEST(AttributeTest, GetAttributeSkipsNullAndTakesTheFirstExactMatch) {
    TestBuilder b;
    auto* first = b.Create<StageAttribute>(PipelineStage::kCompute);
    auto* second = b.Create<StageAttribute>(PipelineStage::kVertex);
    // Entry 0 is null and entry 1 is of another class, so both are passed over; entry 2 matches
    // and ends the search before entry 3, which has the same class.
    Vector<const Attribute*, 4> list{nullptr, b.Create<MustUseAttribute>(), first, second};
    EXPECT_EQ(GetAttribute<StageAttribute>(list), first);
    // With no entry of this class the loop runs to the end of the list, past the null entry as
    // well, and the result is null.
    EXPECT_EQ(GetAttribute<InvariantAttribute>(list), nullptr);
    Vector<const Attribute*, 1> empty;
    EXPECT_EQ(GetAttribute<StageAttribute>(empty), nullptr);
}

}  // namespace
}  // namespace lumo::ast
