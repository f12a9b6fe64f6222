// lumo::spirv::type::Image: the SPIR-V image type with all eight of its parameters.
#include "lumo/lang/spirv/type/image.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/math/hash.h"

// Describes an image type by eight parameters fixed at construction. The same eight feed the hash,
// the equality test, the friendly name and the clone, so a parameter added later has to reach all
// of them. The overloads of Name() turn the enumerators into words for FriendlyName().
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::type::Image);

namespace lumo::spirv::type {
namespace {

// The parameter words of the friendly name. A value outside the enumeration writes nothing.
std::string_view Name(Dim dim) {
    switch (dim) {
        case Dim::kD1:
            return "1d";
        case Dim::kD2:
            return "2d";
        case Dim::kD3:
            return "3d";
        case Dim::kCube:
            return "cube";
        case Dim::kSubpassData:
            return "subpass_data";
    }
    // The enumeration skips 4 and 5, so a Dim cast from either of them ends up here.
    return "";
}

std::string_view Name(Depth depth) {
    switch (depth) {
        case Depth::kNotDepth:
            return "not_depth";
        case Depth::kDepth:
            return "depth";
        case Depth::kUnknown:
            return "depth_unknown";
    }
    return "";
}

std::string_view Name(Arrayed arrayed) {
    switch (arrayed) {
        case Arrayed::kNonArrayed:
            return "non_arrayed";
        case Arrayed::kArrayed:
            return "arrayed";
    }
    return "";
}

std::string_view Name(Multisampled multisampled) {
    switch (multisampled) {
        case Multisampled::kSingleSampled:
            return "single_sampled";
        case Multisampled::kMultisampled:
            return "multi_sampled";
    }
    return "";
}

std::string_view Name(Sampled sampled) {
    switch (sampled) {
        case Sampled::kSamplingCompatible:
            return "sampling_compatible";
        case Sampled::kReadWriteOpCompatible:
            return "rw_op_compatible";
    }
    // Sampled starts at 1, so a zero value also gets the empty word.
    return "";
}

}  // namespace

// Every parameter that Equals() compares is hashed, so equal images have equal hashes. The sampled
// type must not be null, because FriendlyName() and Clone() dereference it.
Image::Image(const core::type::Type* sampled_type,
             Dim dim,
             Depth depth,
             Arrayed arrayed,
             Multisampled multisampled,
             Sampled sampled,
             core::TexelFormat texel_format,
             core::Access access)
    : Base(Hash(TypeInfo::Of<Image>().hashcode,
                sampled_type,
                dim,
                depth,
                arrayed,
                multisampled,
                sampled,
                texel_format,
                access),
           core::type::FlagSet{0}),
      sampled_type_(sampled_type),
      dim_(dim),
      depth_(depth),
      arrayed_(arrayed),
      multisampled_(multisampled),
      sampled_(sampled),
      texel_format_(texel_format),
      access_(access) {}

Image::~Image() = default;

bool Image::Equals(const core::type::UniqueNode& other) const {
    if (auto* o = other.As<Image>()) {
        // The sampled type is compared by address, so a structurally equal type held in another
        // node makes the images differ.
        return o->sampled_type_ == sampled_type_ && o->dim_ == dim_ && o->depth_ == depth_ &&
               o->arrayed_ == arrayed_ && o->multisampled_ == multisampled_ &&
               o->sampled_ == sampled_ && o->texel_format_ == texel_format_ &&
               o->access_ == access_;
    }
    return false;
}

std::string Image::FriendlyName() const {
    std::string out = "spirv.image<" + sampled_type_->FriendlyName();
    // The order is fixed, since the words carry no labels. kD2, kNotDepth, kNonArrayed,
    // kSingleSampled and kSamplingCompatible add ", 2d, not_depth, non_arrayed, single_sampled,
    // sampling_compatible" before the format and access.
    for (std::string_view word :
         {Name(dim_), Name(depth_), Name(arrayed_), Name(multisampled_), Name(sampled_),
          core::ToString(texel_format_), core::ToString(access_)}) {
        // The separator is written even for an empty word, so later parameters keep their
        // position.
        out += ", ";
        out += word;
    }
    return out + ">";
}

const Image* Image::Clone(core::type::CloneContext& ctx) const {
    // Only the sampled type is a node that needs cloning; the other seven parameters are plain
    // values.
    const core::type::Type* sampled_type = sampled_type_->Clone(ctx);
    return ctx.dst.ty->Get<Image>(sampled_type, dim_, depth_, arrayed_, multisampled_, sampled_,
                                  texel_format_, access_);
}

bool Image::IsHandle() const {
    return true;
}

}  // namespace lumo::spirv::type
