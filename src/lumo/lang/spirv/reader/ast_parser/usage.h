// lumo::spirv::reader::ast_parser::Usage: how a module uses one image or sampler declaration.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_USAGE_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_USAGE_H_

#include <ostream>
#include <string>

namespace lumo::spirv::reader::ast_parser {

/// The uses of a handle declaration (a module-scope variable or a function parameter) that the
/// image instructions of a module make. The WGSL type of the handle follows from them.
class Usage {
  public:
    bool IsSampler() const { return is_sampler_; }
    bool IsComparisonSampler() const { return is_comparison_sampler_; }
    bool IsTexture() const { return is_texture_; }
    bool IsSampledTexture() const { return is_sampled_; }
    bool IsMultisampledTexture() const { return is_multisampled_; }
    bool IsDepthTexture() const { return is_depth_; }
    bool IsStorageReadTexture() const { return is_storage_read_; }
    bool IsStorageWriteTexture() const { return is_storage_write_; }

    /// False for combinations no WGSL handle type has.
    bool IsConsistent() const;
    /// Consistent, and enough is known to choose a WGSL type without the SPIR-V image type.
    bool IsDecided() const;

    void MarkSampler() { is_sampler_ = true; }
    void MarkComparisonSampler() { is_sampler_ = is_comparison_sampler_ = true; }
    void MarkTexture() { is_texture_ = true; }
    void MarkSampledTexture() { is_texture_ = is_sampled_ = true; }
    void MarkMultisampledTexture() { is_texture_ = is_sampled_ = is_multisampled_ = true; }
    void MarkDepthTexture() { is_texture_ = is_sampled_ = is_depth_ = true; }
    void MarkStorageRead() { is_texture_ = is_storage_read_ = true; }
    void MarkStorageWrite() { is_texture_ = is_storage_write_ = true; }
    /// Adds the uses of @p other.
    void Merge(const Usage& other);

    bool operator==(const Usage& other) const;

    /// "Usage(" + "Sampler( comparison )" + "Texture( is_sampled ms depth read write )" + ")",
    /// each part only when it applies.
    std::string ToString() const;

  private:
    bool is_sampler_ = false;
    bool is_comparison_sampler_ = false;
    bool is_texture_ = false;
    bool is_sampled_ = false;
    bool is_multisampled_ = false;
    bool is_depth_ = false;
    bool is_storage_read_ = false;
    bool is_storage_write_ = false;
};

inline std::ostream& operator<<(std::ostream& out, const Usage& usage) {
    return out << usage.ToString();
}

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_USAGE_H_
