// Usage: consistency of a handle's uses and their printed form.

#include "lumo/lang/spirv/reader/ast_parser/usage.h"

namespace lumo::spirv::reader::ast_parser {

// Judges whether the flags gathered for one handle can belong to a single WGSL type, combines the
// flags of two handles and prints them. A handle may be both sampler and sampled texture, but
// storage access excludes both. Consistency is computed afresh on each call, so it can change
// after any mark or merge.
bool Usage::IsConsistent() const {
    if (is_comparison_sampler_ && !is_sampler_) {
        return false;
    }
    if (!is_texture_ &&
        (is_sampled_ || is_multisampled_ || is_depth_ || is_storage_read_ || is_storage_write_)) {
        return false;
    }
    if (is_texture_) {
        if ((is_multisampled_ || is_depth_) && !is_sampled_) {
            return false;
        }
        const bool storage = is_storage_read_ || is_storage_write_;
        // Reached, for example, when MarkSampledTexture and MarkStorageRead are both called on one
        // handle, or when a merge brings the two together.
        if (is_sampled_ && storage) {
            return false;
        }
        if (storage && is_sampler_) {
            return false;
        }
    }
    return true;
}

// A handle marked only with MarkTexture is consistent but undecided, since nothing tells sampled
// from storage.
bool Usage::IsDecided() const {
    return IsConsistent() &&
           (is_sampler_ || (is_texture_ && (is_sampled_ || is_storage_read_ || is_storage_write_)));
}

// Flags are only ever added, so merge order does not matter and repeating a merge changes nothing.
// Two consistent usages can merge into an inconsistent one, so check again afterwards.
void Usage::Merge(const Usage& other) {
    is_sampler_ = is_sampler_ || other.is_sampler_;
    is_comparison_sampler_ = is_comparison_sampler_ || other.is_comparison_sampler_;
    is_texture_ = is_texture_ || other.is_texture_;
    is_sampled_ = is_sampled_ || other.is_sampled_;
    is_multisampled_ = is_multisampled_ || other.is_multisampled_;
    is_depth_ = is_depth_ || other.is_depth_;
    is_storage_read_ = is_storage_read_ || other.is_storage_read_;
    is_storage_write_ = is_storage_write_ || other.is_storage_write_;
}

bool Usage::operator==(const Usage& other) const {
    return is_sampler_ == other.is_sampler_ &&
           is_comparison_sampler_ == other.is_comparison_sampler_ &&
           is_texture_ == other.is_texture_ && is_sampled_ == other.is_sampled_ &&
           is_multisampled_ == other.is_multisampled_ && is_depth_ == other.is_depth_ &&
           is_storage_read_ == other.is_storage_read_ &&
           is_storage_write_ == other.is_storage_write_;
}

// After MarkDepthTexture alone this gives "Usage(Texture( is_sampled depth ))"; with no flags set,
// "Usage()".
std::string Usage::ToString() const {
    std::string out = "Usage(";
    if (is_sampler_) {
        out += "Sampler(";
        if (is_comparison_sampler_) {
            out += " comparison";
        }
        out += " )";
    }
    if (is_texture_) {
        out += "Texture(";
        if (is_sampled_) {
            out += " is_sampled";
        }
        if (is_multisampled_) {
            out += " ms";
        }
        if (is_depth_) {
            out += " depth";
        }
        if (is_storage_read_) {
            out += " read";
        }
        if (is_storage_write_) {
            out += " write";
        }
        out += " )";
    }
    out += ")";
    return out;
}

}  // namespace lumo::spirv::reader::ast_parser
