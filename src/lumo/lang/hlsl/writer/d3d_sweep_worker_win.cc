// Test-only: the child processes that compile a sweep's HLSL with D3DCompile and make pipelines of
// the blobs (see d3d_sweep_worker_win.h).
#include "lumo/lang/hlsl/writer/d3d_sweep_worker_win.h"

#include <windows.h>
// The interface ids used here are defined in this file: libdxguid lacks the newer ones.
#include <initguid.h>
// The DirectX headers of directx-headers-dev come first: mingw-w64's own d3d12.h is too old.
#include <d3d11.h>
#include <d3d12.h>
#include <d3dcompiler.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::hlsl::writer::test {
namespace {

// The child's inputs, from its environment: the jobs' file, the file it appends its results to,
// and the first job it runs.
constexpr char kJobsVariable[] = "VELT_D3D_SWEEP_JOBS";
constexpr char kResultsVariable[] = "VELT_D3D_SWEEP_RESULTS";
constexpr char kFirstVariable[] = "VELT_D3D_SWEEP_FIRST";
// The start of a reason why no pipeline can be made of a blob that a WebGPU pipeline could not
// use either.
constexpr char kOutOfReach[] = "out of reach: ";
// A job that takes longer than this (compile and pipeline) is taken to hang.
constexpr ULONGLONG kJobTimeoutMs = 30000;

// Owns one COM reference and releases it when it goes out of scope. Copying is deleted because two
// owners would release the same reference twice.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    void Reset() {
        if (ptr_ != nullptr) {
            ptr_->Release();
            // Clearing the pointer makes a second Reset, or the destructor after it, do nothing.
            ptr_ = nullptr;
        }
    }
    T* operator->() const { return ptr_; }
    T* Get() const { return ptr_; }
    // For calls that take an interface id and a void**; Address is for those that take a typed
    // pointer. Both hand out the slot without releasing what it holds, so it has to be empty when
    // it is passed.
    void** Out() { return reinterpret_cast<void**>(&ptr_); }
    T** Address() { return &ptr_; }

  private:
    T* ptr_ = nullptr;
};

// One line of the results' file: messages on one line.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A newline becomes a backslash and an n, while carriage returns and NULs are dropped, so
        // a record stays on the one line that the parent reads with getline.
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r' && c != '\0') {
            out += c;
        }
    }
    return out;
}

// Turns the marks written by Escape back into newlines on the parent's side. The carriage returns
// that Escape dropped do not come back.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // The bound comes before the look at the next character, so a backslash that ends the text
        // is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Writes the number of jobs, then for each job a line of fields and sizes, one line per register
// and the raw text. ReadJobs takes the fields in this same order, so the two have to change
// together.
void WriteJobs(const std::vector<D3DJob>& jobs, std::ostream& out) {
    out << jobs.size() << "\n";
    for (const D3DJob& job : jobs) {
        out << static_cast<int>(job.target) << " " << job.stage << " " << job.registers.size()
            << " " << job.entry_point.size() << " " << job.hlsl.size() << "\n";
        for (const D3DRegister& r : job.registers) {
            out << static_cast<int>(r.kind) << " " << r.reg << " " << r.space << "\n";
        }
        // The entry point and the HLSL stand back to back with no separator; the sizes in the
        // job's first line tell them apart. The HLSL may therefore hold newlines of its own.
        out << job.entry_point << job.hlsl << "\n";
    }
}

// Reads what WriteJobs wrote. On false the vector may already be resized and partly filled, so the
// caller must not use it.
bool ReadJobs(std::istream& in, std::vector<D3DJob>& jobs) {
    size_t count = 0;
    if (!(in >> count)) {
        return false;
    }
    jobs.resize(count);
    for (D3DJob& job : jobs) {
        int target = 0;
        size_t registers = 0, entry_size = 0, hlsl_size = 0;
        if (!(in >> target >> job.stage >> registers >> entry_size >> hlsl_size)) {
            return false;
        }
        job.target = static_cast<D3DTarget>(target);
        job.registers.resize(registers);
        for (D3DRegister& r : job.registers) {
            int kind = 0;
            if (!(in >> kind >> r.reg >> r.space)) {
                return false;
            }
            r.kind = static_cast<D3DRegister::Kind>(kind);
        }
        // The extraction above stops before the newline. Left in the stream, it would become the
        // first character of the entry point and shift the texts by one.
        in.get();  // the end of the line
        job.entry_point.resize(entry_size);
        job.hlsl.resize(hlsl_size);
        // The sizes count bytes, so they hold only while writer and reader both open the file in
        // binary mode.
        in.read(job.entry_point.data(), static_cast<std::streamsize>(entry_size));
        in.read(job.hlsl.data(), static_cast<std::streamsize>(hlsl_size));
        in.get();
        // One check covers both reads and the closing newline: a file cut short anywhere in them
        // has put the stream in a failed state by now.
        if (!in) {
            return false;
        }
    }
    return true;
}

// One element of a DXBC input or output signature.
struct SignatureElement {
    std::string name;
    uint32_t index = 0;
    uint32_t system_value = 0;
    // 1 uint, 2 int, 3 float.
    uint32_t component_type = 0;
    uint32_t reg = 0;
    uint8_t mask = 0;
};

// Copying the bytes avoids a read through a misaligned pointer, since p may point anywhere in the
// blob. The container's words are little-endian, as the Windows host's are.
uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The elements of the signature chunk of `blob` whose tag is one of `tags` (ISGN/ISG1 for
// inputs, OSGN/OSG1/OSG5 for outputs).
std::vector<SignatureElement> ReadSignature(const std::vector<uint8_t>& blob, bool inputs) {
    std::vector<SignatureElement> elements;
    // A DXBC container starts with 32 bytes of header: the tag, a 16-byte checksum, a version, the
    // total size and, at byte 28, the number of chunks. The chunks' offsets follow from byte 32. A
    // blob that is shorter or has another tag gives no elements.
    if (blob.size() < 32 || std::memcmp(blob.data(), "DXBC", 4) != 0) {
        return elements;
    }
    const uint32_t chunks = Word(blob.data() + 28);
    // The second condition keeps the offset's own four bytes inside the blob: for chunk 2 they are
    // bytes 40 to 43, so the blob needs at least 44.
    for (uint32_t c = 0; c < chunks && 32 + 4 * c + 4 <= blob.size(); c++) {
        const uint32_t offset = Word(blob.data() + 32 + 4 * c);
        if (offset + 8 > blob.size()) {
            continue;
        }
        const char* tag = reinterpret_cast<const char*>(blob.data() + offset);
        const bool v1 = inputs ? std::memcmp(tag, "ISG1", 4) == 0
                               : std::memcmp(tag, "OSG1", 4) == 0;
        const bool v0 = inputs ? std::memcmp(tag, "ISGN", 4) == 0
                               : std::memcmp(tag, "OSGN", 4) == 0;
        const bool v5 = !inputs && std::memcmp(tag, "OSG5", 4) == 0;
        if (!v0 && !v1 && !v5) {
            continue;
        }
        const uint32_t size = Word(blob.data() + offset + 4);
        const uint8_t* data = blob.data() + offset + 8;
        // The size does not count the chunk's own 8 bytes of tag and size. The contents open with
        // two words, the first of them the element count, so fewer than 8 bytes cannot hold a
        // signature.
        if (offset + 8 + size > blob.size() || size < 8) {
            return elements;
        }
        const uint32_t count = Word(data);
        // The plain form has six words per element: name offset, index, system value, component
        // type, register and masks. OSG5 puts a stream word in front, and the newer form also adds
        // a minimum precision at the end, hence 24, 28 and 32 bytes.
        const uint32_t stride = v1 ? 32 : (v5 ? 28 : 24);
        // ISG1 and OSG1 begin an element with its stream, OSG5 too.
        const uint32_t skip = (v1 || v5) ? 4 : 0;
        // The count comes from the blob, so the loop also stops at the last element that fits
        // whole into the chunk. In the newer form element 1 starts at 8 + 32, and its name offset
        // is 4 bytes further, at 44.
        for (uint32_t e = 0; e < count && 8 + (e + 1) * stride <= size; e++) {
            const uint8_t* p = data + 8 + e * stride + skip;
            SignatureElement element;
            const uint32_t name_offset = Word(p);
            element.index = Word(p + 4);
            element.system_value = Word(p + 8);
            element.component_type = Word(p + 12);
            element.reg = Word(p + 16);
            // The lowest byte of the masks word holds the components that the signature declares;
            // the byte after it, the used ones, is not read.
            element.mask = p[20];
            // Name offsets count from the start of the chunk's contents, not of the blob. One past
            // the end leaves the name empty, and strnlen stops at the chunk's end if no terminator
            // comes first.
            if (name_offset < size) {
                const char* name = reinterpret_cast<const char*>(data + name_offset);
                element.name.assign(name, strnlen(name, size - name_offset));
            }
            elements.push_back(element);
        }
        // The first chunk with a matching tag decides; later ones are not looked at.
        return elements;
    }
    return elements;
}

const char* TypeName(uint32_t component_type) {
    return component_type == 1 ? "uint" : component_type == 2 ? "int" : "float";
}

// Picks a 32-bit-per-component format wide enough for the highest component in the mask, not for
// the number of bits set. Mask 5 (x and z) gives three components and so R32G32B32; an empty mask
// counts as one component.
DXGI_FORMAT FormatOf(uint32_t component_type, uint8_t mask) {
    int components = 1;
    for (int bit = 1; bit < 4; bit++) {
        if (mask & (1u << bit)) {
            components = bit + 1;
        }
    }
    static const DXGI_FORMAT kFloat[] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                         DXGI_FORMAT_R32G32B32_FLOAT,
                                         DXGI_FORMAT_R32G32B32A32_FLOAT};
    static const DXGI_FORMAT kUint[] = {DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32G32_UINT,
                                        DXGI_FORMAT_R32G32B32_UINT, DXGI_FORMAT_R32G32B32A32_UINT};
    static const DXGI_FORMAT kSint[] = {DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32G32_SINT,
                                        DXGI_FORMAT_R32G32B32_SINT, DXGI_FORMAT_R32G32B32A32_SINT};
    // The same mapping as in TypeName, with float for everything but 1 and 2, so the HLSL type and
    // the format made for an element agree.
    const DXGI_FORMAT* table = component_type == 1 ? kUint : component_type == 2 ? kSint : kFloat;
    return table[components - 1];
}

// Holds what a child keeps from job to job: the compiler's entry point, one device per API and the
// vertex stages made so far. A job goes through Compile first, and its blob through MakePipeline
// only if it is not empty. Devices are created when a job first needs one, so a child with
// Direct3D 11 jobs alone never makes a Direct3D 12 device.
class Worker {
  public:
    Worker() {
        // The library is not freed, which keeps compile_ valid until the process ends. If the load
        // or the lookup fails, compile_ stays null and Compile reports that for each job.
        HMODULE library = LoadLibraryA("d3dcompiler_47.dll");
        if (library != nullptr) {
            compile_ = reinterpret_cast<pD3DCompile>(
                reinterpret_cast<void*>(GetProcAddress(library, "D3DCompile")));
        }
    }

    // Compiles @p job: @returns the blob, or empty with the messages in @p messages.
    std::vector<uint8_t> Compile(const D3DJob& job, std::string* messages) {
        if (compile_ == nullptr) {
            *messages = "no D3DCompile in d3dcompiler_47.dll";
            return {};
        }
        const bool sm51 = job.target == D3DTarget::kD3D12;
        // A stage other than 'v' and 'f' is compiled as compute.
        const char* profile = job.stage == 'v'   ? (sm51 ? "vs_5_1" : "vs_5_0")
                              : job.stage == 'f' ? (sm51 ? "ps_5_1" : "ps_5_0")
                                                 : (sm51 ? "cs_5_1" : "cs_5_0");
        return CompileText(job.hlsl, job.entry_point.c_str(), profile, messages);
    }

    // Makes a pipeline (Direct3D 12) or a shader object (Direct3D 11) of @p blob; @returns why
    // not, or an empty text.
    std::string MakePipeline(const D3DJob& job, const std::vector<uint8_t>& blob) {
        return job.target == D3DTarget::kD3D12 ? MakeD3D12Pipeline(job, blob)
                                               : MakeD3D11Shader(job, blob);
    }

  private:
    std::vector<uint8_t> CompileText(const std::string& hlsl,
                                     const char* entry_point,
                                     const char* profile,
                                     std::string* messages) {
        // The Direct3D backends' flags: unoptimised, WGSL's column-major matrices packed
        // row-major, strict IEEE arithmetic.
        const UINT flags = D3DCOMPILE_OPTIMIZATION_LEVEL0 | D3DCOMPILE_PACK_MATRIX_ROW_MAJOR |
                           D3DCOMPILE_IEEE_STRICTNESS;
        ComRef<ID3DBlob> code;
        ComRef<ID3DBlob> errors;
        const HRESULT result = compile_(hlsl.data(), hlsl.size(), nullptr, nullptr, nullptr,
                                        entry_point, profile, flags, 0, code.Address(),
                                        errors.Address());
        // The compiler can return warnings along with a blob, so messages may be filled on success
        // too. Callers have to tell success by the blob, not by empty messages.
        if (errors.Get() != nullptr) {
            const char* text = static_cast<const char*>(errors->GetBufferPointer());
            messages->assign(text, strnlen(text, errors->GetBufferSize()));
        }
        if (FAILED(result) || code.Get() == nullptr) {
            // A failure without any text still gets a reason, such as HRESULT 0x80004005.
            if (messages->empty()) {
                char hr[32];
                std::snprintf(hr, sizeof(hr), "HRESULT 0x%08lx", static_cast<unsigned long>(result));
                *messages = hr;
            }
            return {};
        }
        const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
        // The bytes are copied because the compiler's blob is released when this function returns.
        return std::vector<uint8_t>(bytes, bytes + code->GetBufferSize());
    }

    // Creates the default adapter's device on the first call and returns the same one later. After
    // a failure it returns null without trying again, so the remaining jobs do not each pay for
    // another attempt.
    ID3D12Device* D3D12Device() {
        if (d3d12_.Get() == nullptr && !d3d12_tried_) {
            d3d12_tried_ = true;
            D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, d3d12_.Out());
        }
        return d3d12_.Get();
    }

    ID3D11Device* D3D11Device() {
        if (d3d11_.Get() == nullptr && !d3d11_tried_) {
            d3d11_tried_ = true;
            const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
            // Feature level 11_0 is the only one asked for, on a hardware driver. A failure leaves
            // the pointer null, which MakeD3D11Shader reports as a missing device.
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                              D3D11_SDK_VERSION, d3d11_.Address(), nullptr, nullptr);
        }
        return d3d11_.Get();
    }

    static std::string Failed(const char* what, HRESULT result) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s failed: HRESULT 0x%08lx", what,
                      static_cast<unsigned long>(result));
        return text;
    }

    // A root signature with one descriptor range for each of the shader's registers (a table of
    // views and one of samplers) and the input layout's permission.
    std::string MakeRootSignature(const D3DJob& job, ComRef<ID3D12RootSignature>* signature) {
        // Direct3D 12 does not let samplers share a descriptor table with views, so the ranges are
        // gathered in two lists.
        std::vector<D3D12_DESCRIPTOR_RANGE> views;
        std::vector<D3D12_DESCRIPTOR_RANGE> samplers;
        for (const D3DRegister& r : job.registers) {
            D3D12_DESCRIPTOR_RANGE range = {};
            range.RangeType = r.kind == D3DRegister::kSrv   ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV
                              : r.kind == D3DRegister::kUav ? D3D12_DESCRIPTOR_RANGE_TYPE_UAV
                              : r.kind == D3DRegister::kCbv ? D3D12_DESCRIPTOR_RANGE_TYPE_CBV
                                                            : D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
            range.NumDescriptors = 1;
            range.BaseShaderRegister = r.reg;
            range.RegisterSpace = r.space;
            // Places the range right after the one before it in its table. With one descriptor per
            // range, the third view lands at offset 2.
            range.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
            (r.kind == D3DRegister::kSampler ? samplers : views).push_back(range);
        }
        std::vector<D3D12_ROOT_PARAMETER> parameters;
        for (const auto* ranges : {&views, &samplers}) {
            // A shader without samplers gets no sampler table, and one without registers gets a
            // root signature with no parameters.
            if (ranges->empty()) {
                continue;
            }
            D3D12_ROOT_PARAMETER parameter = {};
            parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
            parameter.DescriptorTable.NumDescriptorRanges = static_cast<UINT>(ranges->size());
            // This points into the vector's own storage, so views and samplers must not grow or go
            // away before the signature is serialised.
            parameter.DescriptorTable.pDescriptorRanges = ranges->data();
            parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
            parameters.push_back(parameter);
        }
        D3D12_ROOT_SIGNATURE_DESC desc = {};
        desc.NumParameters = static_cast<UINT>(parameters.size());
        desc.pParameters = parameters.data();
        desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
        ComRef<ID3DBlob> serialized;
        ComRef<ID3DBlob> errors;
        HRESULT result = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1,
                                                     serialized.Address(), errors.Address());
        if (FAILED(result)) {
            return Failed("D3D12SerializeRootSignature", result);
        }
        // The device is not checked here: MakeD3D12Pipeline has already returned if there is none.
        result = D3D12Device()->CreateRootSignature(0, serialized->GetBufferPointer(),
                                                    serialized->GetBufferSize(),
                                                    IID_ID3D12RootSignature, signature->Out());
        return FAILED(result) ? Failed("CreateRootSignature", result) : std::string();
    }

    // A vertex shader writing every input @p inputs of a fragment shader reads from a vertex
    // shader (the system values other than the position come from the rasterizer).
    std::string VertexShaderFor(const std::vector<SignatureElement>& inputs) {
        // The struct and the assignments grow side by side, with n naming the field in both. One
        // float input TEXCOORD0 gives the field "float4 v0 : TEXCOORD0;" and the line "o.v0 =
        // float4(0, 0, 0, 1);". Fields keep the order of the fragment shader's signature and have
        // four components whatever the input's mask.
        std::string hlsl = "struct Out {\n";
        bool position = false;
        std::string body;
        int n = 0;
        for (const SignatureElement& e : inputs) {
            if (e.system_value == 1) {  // D3D_NAME_POSITION
                position = true;
                hlsl += "  float4 v" + std::to_string(n) + " : SV_Position;\n";
            } else if (e.system_value == 0) {
                // Integers cannot be interpolated, so Direct3D requires nointerpolation on them.
                // The semantic is put together again from the name and the index, which the
                // signature stores apart.
                hlsl += std::string("  ") + (e.component_type != 3 ? "nointerpolation " : "") +
                        TypeName(e.component_type) + "4 v" + std::to_string(n) + " : " + e.name +
                        std::to_string(e.index) + ";\n";
            } else {
                // Other system values get neither a field nor a number, so the names stay
                // consecutive.
                continue;
            }
            body += "  o.v" + std::to_string(n) + " = " + TypeName(e.component_type) + "4(0, 0, 0, 1);\n";
            n++;
        }
        // The rasterizer needs a position even when the fragment shader does not read one. It
        // comes last, after the fields that the fragment shader does read.
        if (!position) {
            hlsl += "  float4 position : SV_Position;\n";
            body += "  o.position = float4(0, 0, 0, 1);\n";
        }
        return hlsl + "};\nOut main() {\n  Out o;\n" + body + "  return o;\n}\n";
    }

    // Makes the root signature first, as both kinds of pipeline refer to it, and then a compute or
    // a graphics pipeline. The pipeline is released on return: only whether it could be made
    // counts.
    std::string MakeD3D12Pipeline(const D3DJob& job, const std::vector<uint8_t>& blob) {
        if (D3D12Device() == nullptr) {
            return "no Direct3D 12 device";
        }
        ComRef<ID3D12RootSignature> signature;
        if (std::string failed = MakeRootSignature(job, &signature); !failed.empty()) {
            return failed;
        }
        ComRef<ID3D12PipelineState> pipeline;
        if (job.stage == 'c') {
            D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
            desc.pRootSignature = signature.Get();
            desc.CS = {blob.data(), blob.size()};
            const HRESULT result = D3D12Device()->CreateComputePipelineState(
                &desc, IID_ID3D12PipelineState, pipeline.Out());
            return FAILED(result) ? Failed("CreateComputePipelineState", result) : std::string();
        }
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
        desc.pRootSignature = signature.Get();
        desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        // Blending stays off, since desc starts zeroed, but zero is not a value of the blend
        // factor and blend operation enums, so the fields are filled in for all targets.
        for (auto& target : desc.BlendState.RenderTarget) {
            target.SrcBlend = D3D12_BLEND_ONE;
            target.DestBlend = D3D12_BLEND_ZERO;
            target.BlendOp = D3D12_BLEND_OP_ADD;
            target.SrcBlendAlpha = D3D12_BLEND_ONE;
            target.DestBlendAlpha = D3D12_BLEND_ZERO;
            target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
            target.LogicOp = D3D12_LOGIC_OP_NOOP;
            target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        }
        // A sample mask left at zero would discard all the samples.
        desc.SampleMask = UINT_MAX;
        desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
        desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
        desc.RasterizerState.DepthClipEnable = TRUE;
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.SampleDesc.Count = 1;
        std::vector<D3D12_INPUT_ELEMENT_DESC> layout;
        if (job.stage == 'v') {
            // The vertex stage alone, its attributes from one buffer.
            for (const SignatureElement& e : input_elements_ = ReadSignature(blob, true)) {
                // System values such as SV_VertexID are generated by the pipeline and have no
                // place in the input layout.
                if (e.system_value != 0) {
                    continue;
                }
                D3D12_INPUT_ELEMENT_DESC element = {};
                // The layout keeps only this pointer, and the name is read when the pipeline is
                // created, after the loop. That is why the signature is stored in a member; a
                // temporary would be gone by then.
                element.SemanticName = e.name.c_str();
                element.SemanticIndex = e.index;
                element.Format = FormatOf(e.component_type, e.mask);
                // Packs the attributes one after another in slot 0, which the zeroed descriptor
                // selects.
                element.AlignedByteOffset = D3D12_APPEND_ALIGNED_ELEMENT;
                element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
                layout.push_back(element);
            }
            desc.VS = {blob.data(), blob.size()};
        } else {
            // The fragment stage after a vertex stage writing what it reads, into render
            // targets of its outputs' types (and a depth target when it writes depth).
            // Fragment stages reading the same inputs share the vertex stage made for them.
            const std::string vertex_hlsl = VertexShaderFor(ReadSignature(blob, true));
            // The whole generated text is the key, so two fragment shaders share a vertex stage
            // exactly when the same text is generated for both.
            auto cached = vertex_stages_.find(vertex_hlsl);
            if (cached == vertex_stages_.end()) {
                std::string messages;
                std::vector<uint8_t> compiled =
                    CompileText(vertex_hlsl, "main", "vs_5_1", &messages);
                if (compiled.empty()) {
                    // Nothing is stored on failure, so a later job with the same inputs compiles
                    // the text again and reports the same reason.
                    return "the vertex stage made for it does not compile: " + messages;
                }
                cached = vertex_stages_.emplace(vertex_hlsl, std::move(compiled)).first;
            }
            // A reference is enough: map entries do not move, and the bytes have to last until the
            // pipeline is created below.
            const std::vector<uint8_t>& vertex = cached->second;
            desc.VS = {vertex.data(), vertex.size()};
            desc.PS = {blob.data(), blob.size()};
            // The signature names the outputs: SV_Target<n> and SV_Depth* (its system-value
            // field says nothing of either).
            for (const SignatureElement& e : ReadSignature(blob, false)) {
                // HLSL semantics do not depend on case, so the comparison ignores it.
                const bool target = _strnicmp(e.name.c_str(), "SV_Target", 9) == 0;
                // Has to come before the index is used below: RTVFormats has eight entries, 0 to
                // 7.
                if (target && e.index >= 8) {
                    // WebGPU refuses such a pipeline too (at most eight colour attachments).
                    return std::string(kOutOfReach) + "render target " + std::to_string(e.index) +
                           " is past Direct3D's eight";
                }
                if (target) {
                    // Mask 15 asks for all four components, so a shader that writes one float
                    // still gets an R32G32B32A32_FLOAT target.
                    desc.RTVFormats[e.index] = FormatOf(e.component_type, 15);
                    // The count is the highest index plus one, whatever the order of the outputs:
                    // targets 0 and 2 give 3.
                    desc.NumRenderTargets = std::max<UINT>(desc.NumRenderTargets, e.index + 1);
                } else if (_strnicmp(e.name.c_str(), "SV_Depth", 8) == 0) {
                    desc.DSVFormat = DXGI_FORMAT_D32_FLOAT;
                    desc.DepthStencilState.DepthEnable = TRUE;
                    desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
                    desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
                }
            }
            for (UINT i = 0; i < desc.NumRenderTargets; i++) {
                // Finds the gaps between targets, such as slot 1 when the shader writes 0 and 2.
                // They still hold the zero that desc started with, which is DXGI_FORMAT_UNKNOWN.
                if (desc.RTVFormats[i] == DXGI_FORMAT_UNKNOWN) {
                    desc.RTVFormats[i] = DXGI_FORMAT_R8G8B8A8_UNORM;
                }
            }
        }
        // Empty for a fragment job, as the vertex stage made for it reads no attributes.
        desc.InputLayout = {layout.data(), static_cast<UINT>(layout.size())};
        const HRESULT result = D3D12Device()->CreateGraphicsPipelineState(
            &desc, IID_ID3D12PipelineState, pipeline.Out());
        return FAILED(result) ? Failed("CreateGraphicsPipelineState", result) : std::string();
    }

    // Direct3D 11 has no pipeline object, so creating the shader from the blob is the whole test.
    // The job's registers are not used, and the shader is released again on return.
    std::string MakeD3D11Shader(const D3DJob& job, const std::vector<uint8_t>& blob) {
        ID3D11Device* device = D3D11Device();
        if (device == nullptr) {
            return "no Direct3D 11 device";
        }
        HRESULT result = S_OK;
        if (job.stage == 'c') {
            ComRef<ID3D11ComputeShader> shader;
            result = device->CreateComputeShader(blob.data(), blob.size(), nullptr,
                                                 shader.Address());
            return FAILED(result) ? Failed("CreateComputeShader", result) : std::string();
        }
        if (job.stage == 'v') {
            ComRef<ID3D11VertexShader> shader;
            result = device->CreateVertexShader(blob.data(), blob.size(), nullptr,
                                                shader.Address());
            return FAILED(result) ? Failed("CreateVertexShader", result) : std::string();
        }
        ComRef<ID3D11PixelShader> shader;
        result = device->CreatePixelShader(blob.data(), blob.size(), nullptr, shader.Address());
        return FAILED(result) ? Failed("CreatePixelShader", result) : std::string();
    }

    pD3DCompile compile_ = nullptr;
    ComRef<ID3D12Device> d3d12_;
    bool d3d12_tried_ = false;
    ComRef<ID3D11Device> d3d11_;
    bool d3d11_tried_ = false;
    // Kept while the layout that names them is in use.
    std::vector<SignatureElement> input_elements_;
    // The vertex stages made for fragment stages, by their text.
    std::map<std::string, std::vector<uint8_t>> vertex_stages_;
};

std::string Variable(const char* name) {
    char value[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    // An unset variable gives 0, and a value too long for the buffer gives the size it would need;
    // both come back as an empty string. For the jobs' variable, empty means that this process is
    // not a child.
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// The child: runs the jobs from the first it is given, appending two lines per job to the
// results' file, one when the compiler has returned and one when the pipeline is made (each
// written through at once: a crash loses nothing written before it).
int RunWorker(const std::string& jobs_path) {
    std::ifstream in(jobs_path, std::ios::binary);
    std::vector<D3DJob> jobs;
    if (!ReadJobs(in, jobs)) {
        // This exit and the next come before the started line, so RunInChildren counts such a
        // child as one that died before its first job.
        return 3;
    }
    // Opened for appending, so the lines of the children before this one are kept.
    FILE* results = std::fopen(Variable(kResultsVariable).c_str(), "ab");
    if (results == nullptr) {
        return 4;
    }
    Worker worker;
    // The leading zero turns an unset variable into job 0 and does not change a number that is
    // set: "012" is read in base 10 as 12.
    const size_t first = std::stoul("0" + Variable(kFirstVariable));
    // Started: a child that dies from here on died in a job.
    std::fprintf(results, "S %zu started\n", first);
    std::fflush(results);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER then;
    QueryPerformanceCounter(&then);
    // Milliseconds since the last call.
    auto lap = [&] {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * static_cast<double>(now.QuadPart - then.QuadPart) /
                          static_cast<double>(frequency.QuadPart);
        then = now;
        return ms;
    };
    for (size_t i = first; i < jobs.size(); i++) {
        std::string messages;
        // The result is dropped on purpose: the call only restarts the clock, so the next lap
        // measures the compile alone.
        lap();
        std::vector<uint8_t> blob = worker.Compile(jobs[i], &messages);
        std::fprintf(results, "C %zu %s %.3f %s\n", i, blob.empty() ? "error" : "ok", lap(),
                     Escape(messages).c_str());
        std::fflush(results);
        // A job that fails to compile gets no pipeline line; the parent takes its error line as
        // the end of the job.
        if (blob.empty()) {
            continue;
        }
        lap();
        const std::string failed = worker.MakePipeline(jobs[i], blob);
        std::fprintf(results, "P %zu %s %.3f %s\n", i, failed.empty() ? "ok" : "fail", lap(),
                     Escape(failed).c_str());
        std::fflush(results);
    }
    std::fclose(results);
    return 0;
}

// A child process of this executable runs its jobs before the test runner starts.
const int kWorkerExit = [] {
    // This runs while the program's globals are being initialised, and ExitProcess ends a child
    // before main is reached. Code reached from RunWorker must therefore not rely on globals of
    // other source files that are set up at run time.
    const std::string jobs = Variable(kJobsVariable);
    if (!jobs.empty()) {
        ExitProcess(static_cast<UINT>(RunWorker(jobs)));
    }
    return 0;
}();

// Starts a child on the jobs in @p jobs_path from @p first; @returns its exit code, or -1 when
// it could not start and -2 when it was ended in a job that hung.
int RunChild(const std::string& jobs_path, const std::string& results_path, size_t first) {
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, MAX_PATH) == 0) {
        return -1;
    }
    // Quoted, so that a path with spaces stays one argument. The child gets no other arguments;
    // its work comes from the environment alone.
    std::string command = std::string("\"") + exe + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = FALSE;
    {
        // The child takes a copy of this process's environment when it is made.
        static std::mutex environment;
        std::lock_guard<std::mutex> lock(environment);
        // The environment belongs to the whole process, and several threads start children at
        // once. The lock has to span setting, starting and clearing, or a child could pick up
        // another thread's files.
        SetEnvironmentVariableA(kJobsVariable, jobs_path.c_str());
        SetEnvironmentVariableA(kResultsVariable, results_path.c_str());
        SetEnvironmentVariableA(kFirstVariable, std::to_string(first).c_str());
        started = CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process);
        // Cleared once the child has its copy, so that a process started later does not take
        // itself for a worker.
        SetEnvironmentVariableA(kJobsVariable, nullptr);
        SetEnvironmentVariableA(kResultsVariable, nullptr);
        SetEnvironmentVariableA(kFirstVariable, nullptr);
    }
    if (!started) {
        return -1;
    }
    // A child whose results' file has not grown for kJobTimeoutMs hangs in its job.
    int code = 0;
    // No file has this size, so the first look counts as growth and starts the clock.
    LONGLONG last_size = -1;
    ULONGLONG last_growth = GetTickCount64();
    while (WaitForSingleObject(process.hProcess, 500) == WAIT_TIMEOUT) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        // Stays 0 while the child has not created the file yet.
        LONGLONG size = 0;
        if (GetFileAttributesExA(results_path.c_str(), GetFileExInfoStandard, &data)) {
            size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        // Each line the child writes restarts the clock, so the compile and the making of the
        // pipeline are timed apart.
        if (size != last_size) {
            last_size = size;
            last_growth = GetTickCount64();
        } else if (GetTickCount64() - last_growth > kJobTimeoutMs) {
            TerminateProcess(process.hProcess, 1);
            // TerminateProcess does not wait for the end. Waiting here makes sure the child has
            // stopped writing before its results are read.
            WaitForSingleObject(process.hProcess, INFINITE);
            code = -2;
            break;
        }
    }
    if (code == 0) {
        DWORD exit_code = 0;
        GetExitCodeProcess(process.hProcess, &exit_code);
        // A crash gives a status with the top bit set, which turns negative here: 0xC0000005
        // becomes -1073741819. Callers test for 0, -1 and -2 and treat other codes as a death in a
        // job.
        code = static_cast<int>(exit_code);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}


// Runs @p jobs in one child process after another (see RunD3DJobs), its files named from
// @p base.
std::vector<D3DJobResult> RunInChildren(const std::vector<D3DJob>& jobs,
                                        const std::string& base,
                                        size_t* children_started,
                                        std::string* error) {
    const std::string jobs_path = base + ".jobs";
    const std::string results_path = base + ".results";
    {
        // The braces close the stream, and so flush it, before the first child opens the file.
        std::ofstream out(jobs_path, std::ios::binary);
        WriteJobs(jobs, out);
        if (!out) {
            *error = "cannot write " + jobs_path;
            return {};
        }
    }
    // Children append to the results' file, so one left under this name would be read as results
    // of this run.
    std::remove(results_path.c_str());
    std::vector<D3DJobResult> results(jobs.size());
    std::vector<char> compiled_seen(jobs.size(), 0);
    std::vector<char> done(jobs.size(), 0);
    size_t first = 0;
    // Children that died before starting their first job, one after another.
    int fruitless = 0;
    // Each pass runs one child from first on. The loop ends when a child exits with 0, or when
    // first has moved past the last job.
    while (first < jobs.size()) {
        const int code = RunChild(jobs_path, results_path, first);
        ++*children_started;
        if (code == -1) {
            *error = "cannot start a child process";
            return {};
        }
        // Reads every line written so far (earlier children's too; they are the same).
        std::ifstream in(results_path, std::ios::binary);
        std::string line;
        size_t last = first;
        bool any = false;
        bool started = false;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            char kind = 0;
            size_t index = 0;
            std::string verdict;
            double ms = 0;
            // Skips a line that was cut off when a child died, such as "C 4 ok" without its time,
            // and an index outside the jobs. A started line has no time, so none is asked for.
            if (!(fields >> kind >> index >> verdict) || index >= jobs.size() ||
                (kind != 'S' && !(fields >> ms))) {
                continue;
            }
            std::string rest;
            std::getline(fields, rest);
            // Drops the one space that separates the time from the message.
            if (!rest.empty() && rest[0] == ' ') {
                rest.erase(0, 1);
            }
            D3DJobResult& r = results[index];
            if (kind == 'S') {
                // The file still holds the started lines of earlier children, so only one for this
                // child's own first job counts.
                started = started || index == first;
                continue;
            }
            if (kind == 'C') {
                compiled_seen[index] = 1;
                r.compiled = verdict == "ok";
                r.compile_ms = ms;
                r.messages = Unescape(rest);
                // A failed compile is a finished job, while a good one stays open until its
                // pipeline line arrives.
                done[index] = !r.compiled;
            } else if (kind == 'P') {
                r.pipeline_made = verdict == "ok";
                r.pipeline_ms = ms;
                r.pipeline_error = Unescape(rest);
                done[index] = 1;
            }
            // Lines of earlier children fill in the same results again but must not move last,
            // which tracks how far this child got.
            if (index >= first) {
                last = index;
                any = true;
            }
        }
        if (code == 0) {
            break;
        }
        // A child that started a job resets the count. The third in a row without a started line
        // ends the run with an error, as the cause probably lies outside the jobs.
        fruitless = started ? 0 : fruitless + 1;
        if (fruitless == 3) {
            *error = "three child processes in a row died before starting a job (exit code " +
                     std::to_string(code) + ")";
            return {};
        }
        // The child died (or hung) in the job after the last one it finished.
        size_t dead = any ? (done[last] ? last + 1 : last) : first;
        // The child finished its last job and died on its way out, so there is no job to blame.
        if (dead >= jobs.size()) {
            break;
        }
        // The last line read tells where it died. After "C 5 ok" job 5 is not done, so it died
        // making that job's pipeline; after "P 5 ok" job 5 is done, so it died compiling job 6.
        results[dead].crashed = compiled_seen[dead] ? "making the pipeline" : "compiling";
        if (code == -2) {
            results[dead].crashed += " (hung)";
        }
        // The next child starts after the job that ended this one, so a crashing job is run once.
        first = dead + 1;
    }
    std::remove(jobs_path.c_str());
    std::remove(results_path.c_str());
    return results;
}

}  // namespace

// Splits the jobs into shares, one per thread, and each thread works through its share with
// RunInChildren, so that a crash or a hang costs one job and not the test process. Results come
// back in the order of the jobs. An error in one share gives an empty result for the whole call.
std::vector<D3DJobResult> RunD3DJobs(const std::vector<D3DJob>& jobs,
                                     size_t children,
                                     D3DRunStats* stats,
                                     std::string* error) {
    (void)kWorkerExit;
    static int run = 0;
    // The process id and the run number keep the files of other processes and of earlier calls
    // apart; the child's number is added below.
    const std::string base =
        "d3d-sweep-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(run++);
    // Child c takes every children-th job from the c-th: slow texts, which come in runs of a
    // program's entry points, spread over the children.
    children = std::max<size_t>(1, std::min(children, jobs.size()));
    std::vector<std::vector<D3DJob>> shares(children);
    for (size_t i = 0; i < jobs.size(); i++) {
        // With 7 jobs and 3 children the shares are 0, 3, 6 then 1, 4 then 2, 5.
        shares[i % children].push_back(jobs[i]);
    }
    // Each thread writes only to its own slot of these vectors, so they need no lock; the slots
    // are read after the threads are joined.
    std::vector<std::vector<D3DJobResult>> results(children);
    std::vector<std::string> errors(children);
    std::vector<size_t> started(children, 0);
    std::vector<std::thread> threads;
    for (size_t c = 0; c < children; c++) {
        threads.emplace_back([&, c] {
            // With no jobs at all there is still one share, an empty one, and no process is
            // started for it.
            if (!shares[c].empty()) {
                results[c] = RunInChildren(shares[c], base + "-" + std::to_string(c), &started[c],
                                           &errors[c]);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<D3DJobResult> all(jobs.size());
    for (size_t c = 0; c < children; c++) {
        // The first share with an error, by number and not by time, gives the text that is
        // returned.
        if (!errors[c].empty()) {
            *error = errors[c];
            return {};
        }
        for (size_t k = 0; k < results[c].size(); k++) {
            // Undoes the split: with 3 children, result 1 of child 1 goes to 1 + 1 * 3, which is
            // job 4.
            all[c + k * children] = std::move(results[c][k]);
        }
        if (stats != nullptr) {
            // Added to what is there and not set, so one stats object can sum up several calls.
            stats->children_started += started[c];
        }
    }
    return all;
}

}  // namespace lumo::hlsl::writer::test
