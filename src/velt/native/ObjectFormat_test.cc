// Tests of the object formatter and of the label texts that textures, views, queues, command
// buffers and render bundles use.
#include "velt/native/ObjectFormat.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/foundation/Ref.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectBase.h"

namespace velt::native {
namespace {

// Checks the exact message text of API objects without creating a device. A fake object takes its
// type, label and error state from the test, and a callback can replace its label text, so the
// Append helpers run inside FormatLabel as they would in a real object. The Make functions wrap
// the fake for textures, views and objects with a source, and a table pairs each of them with the
// expected string. Formatting an object passes through the converter, FormatLabel, the callback
// and then a helper. Null objects and bare texture sizes have separate tests.
constexpr bool kValid = false;
// Both constants are passed as `isError`, which is why the valid one is false.
constexpr bool kInvalid = true;

// An object without a device; `formatLabel` stands in for a kind's FormatLabel override, null
// keeps the base text.
class FormattedObject : public ApiObjectBase {
  public:
    using LabelFormatter = std::function<void(const FormattedObject&, std::string*)>;

    // The base receives a null device, so nothing called on this object may need one.
    FormattedObject(ObjectType type, const char* label, LabelFormatter formatLabel)
        : ApiObjectBase(nullptr, View(label)), mType(type), mFormatLabel(std::move(formatLabel)) {}
    // The tag selects the base constructor for error objects; IsError then makes the converter add
    // "Invalid ".
    FormattedObject(ErrorTag tag, ObjectType type, const char* label, LabelFormatter formatLabel)
        : ApiObjectBase(nullptr, tag, View(label)),
          mType(type),
          mFormatLabel(std::move(formatLabel)) {}

    // Returned per instance, so one class can stand for every object kind in the table.
    ObjectType GetType() const override { return mType; }
    void FormatLabel(std::string* sink) const override {
        if (mFormatLabel) {
            // The callback gets the object itself, so it can read the label and the error state at
            // the time of formatting.
            mFormatLabel(*this, sink);
        } else {
            ApiObjectBase::FormatLabel(sink);
        }
    }

  private:
    // Only a pointer is given, with kStrlen in place of a length, so labels here must be
    // null-terminated.
    static StringView View(const char* label) { return {label, kStrlen}; }
    void DestroyImpl() override {}

    ObjectType mType;
    LabelFormatter mFormatLabel;
};

Ref<FormattedObject> MakeObject(bool isError,
                                ObjectType type,
                                const char* label,
                                FormattedObject::LabelFormatter formatLabel = nullptr) {
    // The two constructors differ in the error tag, so the choice is made here; `formatLabel` is
    // moved in just one of the branches.
    if (isError) {
        return AcquireRef(
            new FormattedObject(ApiObjectBase::kError, type, label, std::move(formatLabel)));
    }
    return AcquireRef(new FormattedObject(type, label, std::move(formatLabel)));
}

// A texture as the texture object will format itself.
Ref<FormattedObject> MakeTexture(bool isError,
                                 const char* label,
                                 wgpu::TextureDimension dimension,
                                 Extent3D size,
                                 wgpu::TextureFormat format) {
    // The callback runs after this function has returned, so dimension, size and format are
    // captured by copy.
    return MakeObject(isError, ObjectType::Texture, label,
                      [=](const FormattedObject& texture, std::string* sink) {
                          AppendTextureLabel(sink, texture.GetLabel(), texture.IsError(), dimension,
                                             size, format);
                      });
}

Ref<FormattedObject> MakeView(bool isError, const char* label, Ref<FormattedObject> texture) {
    // The captured Ref keeps the texture alive as long as the view, whose text may be asked for
    // after the caller has dropped its own reference.
    return MakeObject(isError, ObjectType::TextureView, label,
                      [texture](const FormattedObject& view, std::string* sink) {
                          AppendTextureViewLabel(sink, view.GetLabel(), view.IsError(), *texture);
                      });
}

Ref<FormattedObject> MakeWithSource(ObjectType type,
                                    const char* label,
                                    ObjectType sourceType,
                                    std::string sourceLabel) {
    // The source label is captured as an owning string, so it stays valid for as long as the
    // object does.
    return MakeObject(kValid, type, label, [=](const FormattedObject& object, std::string* sink) {
        AppendLabelWithSource(sink, type, object.GetLabel(), sourceType, sourceLabel);
    });
}

// The third extent is the layer count for a 2D texture, so the unlabeled text reads "64x64 px, 6
// layer".
Ref<FormattedObject> CubeTexture(bool isError = kValid, const char* label = "") {
    return MakeTexture(isError, label, wgpu::TextureDimension::e2D, {64, 64, 6},
                       wgpu::TextureFormat::RGBA8Unorm);
}

struct ObjectCase {
    const char* name;
    // A factory rather than an object: the table is built during static initialization, while the
    // objects are made only when their test runs.
    std::function<Ref<FormattedObject>()> make;
    const char* expected;
};

class ObjectFormatTest : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectFormatTest, PrintsObjectText) {
    // Holds the object for the whole test, since the formatting calls below receive raw pointers.
    Ref<FormattedObject> object = GetParam().make();
    EXPECT_EQ(absl::StrFormat("%s", object.Get()), GetParam().expected);
    // Through the base pointer and with a width the text is the same.
    const ApiObjectBase* base = object.Get();
    // Shorter texts show that the width is ignored: "[Queue]" has 7 characters and would otherwise
    // be padded to 12.
    EXPECT_EQ(absl::StrFormat("%12s", base), GetParam().expected);
}

// Between them the cases cover labelled and unlabeled objects, valid and error ones, and each
// helper's optional parts. The first field becomes part of the test name, so it must be unique and
// free of spaces and punctuation.
const std::vector<ObjectCase> kObjectCases = {
    {"LabelledBuffer", [] { return MakeObject(kValid, ObjectType::Buffer, "vb"); },
     "[Buffer \"vb\"]"},
    {"UnlabeledBuffer", [] { return MakeObject(kValid, ObjectType::Buffer, ""); },
     "[Buffer (unlabeled)]"},
    {"UnlabeledErrorBuffer", [] { return MakeObject(kInvalid, ObjectType::Buffer, ""); },
     "[Invalid Buffer (unlabeled)]"},
    {"LabelledErrorBuffer", [] { return MakeObject(kInvalid, ObjectType::Buffer, "b"); },
     "[Invalid Buffer \"b\"]"},
    {"InternalLayout", [] { return MakeObject(kValid, ObjectType::BindGroupLayoutInternal, "x"); },
     "[BindGroupLayoutInternal \"x\"]"},
    {"LabelQuotesNotEscaped", [] { return MakeObject(kValid, ObjectType::Sampler, "a\"b"); },
     "[Sampler \"a\"b\"]"},
    {"UnlabeledCubeTexture", [] { return CubeTexture(); },
     "[Texture (unlabeled 64x64 px, 6 layer, TextureFormat::RGBA8Unorm)]"},
    {"LabelledTexture", [] { return CubeTexture(kValid, "t"); }, "[Texture \"t\"]"},
    {"UnlabeledErrorTexture", [] { return CubeTexture(kInvalid); }, "[Invalid Texture]"},
    {"LabelledErrorTexture", [] { return CubeTexture(kInvalid, "t"); }, "[Invalid Texture \"t\"]"},
    {"Texture1D",
     [] {
         // The 1D text uses the width alone; height and layers are not printed.
         return MakeTexture(kValid, "", wgpu::TextureDimension::e1D, {256, 1, 1},
                            wgpu::TextureFormat::R8Unorm);
     },
     "[Texture (unlabeled 256 px, TextureFormat::R8Unorm)]"},
    {"Texture3D",
     [] {
         // For 3D the third extent is a depth, so it joins the size as "4x5x6" instead of being
         // reported as layers.
         return MakeTexture(kValid, "", wgpu::TextureDimension::e3D, {4, 5, 6},
                            wgpu::TextureFormat::RGBA16Float);
     },
     "[Texture (unlabeled 4x5x6 px, TextureFormat::RGBA16Float)]"},
    {"Texture2DOneLayer",
     [] {
         // A single layer adds no layer text. The format is given as a raw number and expected in
         // decimal: 0x5000E is 5 * 65536 + 14 = 327694.
         return MakeTexture(kValid, "", wgpu::TextureDimension::e2D, {8, 4, 1},
                            static_cast<wgpu::TextureFormat>(0x5000E));
     },
     "[Texture (unlabeled 8x4 px, TextureFormat::327694)]"},
    {"UnlabeledViewOfCube", [] { return MakeView(kValid, "", CubeTexture()); },
     "[TextureView of Texture (unlabeled 64x64 px, 6 layer, TextureFormat::RGBA8Unorm)]"},
    {"UnlabeledViewOfLabelledTexture",
     [] { return MakeView(kValid, "", CubeTexture(kValid, "t")); },
     "[TextureView of Texture \"t\"]"},
    {"LabelledView", [] { return MakeView(kValid, "v", CubeTexture()); }, "[TextureView \"v\"]"},
    {"UnlabeledErrorView", [] { return MakeView(kInvalid, "", CubeTexture()); },
     "[Invalid TextureView]"},
    {"UnlabeledQueue",
     [] {
         // The base text would add "(unlabeled)"; the callback leaves just the type name.
         return MakeObject(
             kValid, ObjectType::Queue, "", [](const FormattedObject& queue, std::string* sink) {
                 AppendLabelWithoutUnlabeled(sink, ObjectType::Queue, queue.GetLabel());
             });
     },
     "[Queue]"},
    {"LabelledQueue",
     [] {
         return MakeObject(
             kValid, ObjectType::Queue, "q", [](const FormattedObject& queue, std::string* sink) {
                 AppendLabelWithoutUnlabeled(sink, ObjectType::Queue, queue.GetLabel());
             });
     },
     "[Queue \"q\"]"},
    {"CommandBufferFromUnlabeledEncoder",
     [] { return MakeWithSource(ObjectType::CommandBuffer, "", ObjectType::CommandEncoder, ""); },
     "[CommandBuffer]"},
    {"CommandBufferFromLabelledEncoder",
     [] {
         // Both labels are set, so the object's own label comes before the source's.
         return MakeWithSource(ObjectType::CommandBuffer, "cb", ObjectType::CommandEncoder, "enc");
     },
     "[CommandBuffer \"cb\" from CommandEncoder \"enc\"]"},
    {"RenderBundleFromLabelledEncoder",
     [] {
         // The bundle's own label is empty, yet the source is still named because the two labels
         // are tested independently.
         return MakeWithSource(ObjectType::RenderBundle, "", ObjectType::RenderBundleEncoder,
                               "rbe");
     },
     "[RenderBundle from RenderBundleEncoder \"rbe\"]"},
};
INSTANTIATE_TEST_SUITE_P(Objects,
                         ObjectFormatTest,
                         ::testing::ValuesIn(kObjectCases),
                         [](const ::testing::TestParamInfo<ObjectCase>& info) {
                             // Names each instance after its case instead of its index, so a
                             // failure identifies the table row.
                             return std::string(info.param.name);
                         });

TEST(ObjectFormatNullTest, NullObjectPrintsNull) {
    // The cast gives the null pointer the type that selects the object converter; a bare nullptr
    // would not name it.
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const ApiObjectBase*>(nullptr)), "[null]");
}

TEST(TextureSizeTextTest, LayerCountsAndDimensions) {
    // Zero layers count as fewer than two, so no layer text follows.
    EXPECT_EQ(TextureSizeText(wgpu::TextureDimension::e2D, {3, 2, 0}), "3x2 px");
    // Two is the smallest count that adds the layer text.
    EXPECT_EQ(TextureSizeText(wgpu::TextureDimension::e2D, {3, 2, 2}), "3x2 px, 2 layer");
    EXPECT_EQ(TextureSizeText(wgpu::TextureDimension::e1D, {7, 1, 1}), "7 px");
    // 3D prints all three extents even when each is 1; nothing is shortened as it is for a single
    // 2D layer.
    EXPECT_EQ(TextureSizeText(wgpu::TextureDimension::e3D, {1, 1, 1}), "1x1x1 px");
}

}  // namespace
}  // namespace velt::native
