// The reader's pre-passes: combined image-samplers split into images and samplers, and the new
// samplers moved off their images' bindings.
//
// Every value whose type holds a combined image-sampler (the sampled-image type itself, arrays of
// it, UniformConstant pointers to either) becomes a pair of values: its image part, which keeps
// the original id, and its sampler part, under a new id. Variables, function parameters, access
// chains, loads, copies, phis, selects and composite extracts are split in two; calls pass both
// parts; every other use of a sampled-image value gets an OpSampledImage of its own right before
// it, in the consumer's block, as Vulkan requires.

#include "lumo/lang/spirv/reader/ast_parser/split_combined_image_sampler.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Rewrites a module's words so that a value combining an image and a sampler becomes two values.
// SplitCombinedImageSamplers() returns at once when no sampled-image type is declared; otherwise
// it parses the words and gives the module to a CombinedSplitter. Run() then passes over the
// instructions twice: first to choose the values to split and reserve their sampler ids, then to
// copy or rewrite each instruction into separate runs of words. Types and decorations made on the
// way are collected aside, and all runs are joined last, in the section order SPIR-V demands. An
// unsupported form ends the work with an error and no words.
constexpr uint32_t kUniformConstant = static_cast<uint32_t>(spv::StorageClass::UniformConstant);

// Appends one instruction (opcode and operand words) to @p out.
void AppendInst(std::vector<uint32_t>& out, spv::Op op, const std::vector<uint32_t>& operands) {
    // The first word holds the word count, itself included, in its high 16 bits and the opcode in
    // its low 16. OpTypeSampler (26) with just a result id becomes (2 << 16) | 26, or 0x0002001A.
    // Callers put the result type and result id into @p operands themselves, in binary order.
    out.push_back((static_cast<uint32_t>(operands.size() + 1) << 16) | static_cast<uint32_t>(op));
    out.insert(out.end(), operands.begin(), operands.end());
}

// The image and sampler halves of a split type or value.
struct SplitPair {
    // 0 is not a valid SPIR-V id, so an image of 0 marks a pair that was never filled; SplitType()
    // tests for that.
    uint32_t image = 0;
    uint32_t sampler = 0;
};

// Holds the state of one rewrite. The maps and word runs below start empty and are not cleared, so
// an instance serves a single Run().
class CombinedSplitter {
  public:
    explicit CombinedSplitter(std::unique_ptr<SpirvModule> module) : module_(std::move(module)) {}

    // Returns @p words unchanged when no value needs splitting, the new module on success, and
    // empty words with a message on failure.
    PrePassResult Run(std::vector<uint32_t> words);

  private:
    const SpirvInstruction* Def(uint32_t id) const { return module_->GetDef(id); }

    // The split of type @p id when it holds a combined image-sampler; null otherwise. New types
    // are made on demand.
    const SplitPair* SplitType(uint32_t id);
    // The id of a type with these words (after the result id); an existing one when there is.
    uint32_t FindOrAddType(spv::Op op, const std::vector<uint32_t>& operands);
    // The parts of value @p id: its split, or the operands of the OpSampledImage that made it.
    bool PartsOf(uint32_t id, SplitPair* parts);
    // The OpFunction with its function type rewritten, and the new type when params split.
    uint32_t FunctionTypeFor(const SpirvFunction& function);
    // Returns false so that callers can write "return Fail(...)"; Run() then passes error_ on. The
    // instruction's text is appended to @p why, which is why the messages end in a colon and a
    // space.
    bool Fail(const std::string& why, const SpirvInstruction* inst) {
        error_ = "split combined image-samplers: " + why + module_->Text(inst);
        return false;
    }
    // Rewrites one instruction of a function into @p out.
    bool RewriteFunctionInst(const SpirvInstruction* inst, std::vector<uint32_t>& out);
    // Writes an OpSampledImage of @p parts before a use, with a new id.
    uint32_t Rebuild(uint32_t original, const SplitPair& parts, std::vector<uint32_t>& out);

    std::unique_ptr<SpirvModule> module_;
    // Next unused id: starts at the module's id bound, grows with each made type, sampler half and
    // rebuilt sampled image, and ends as the bound of the new module.
    uint32_t next_id_ = 0;
    std::string error_;
    std::map<std::vector<uint32_t>, uint32_t> types_by_key_;  // opcode + operands -> id
    // Original type id -> its two halves. Together with plain_types_ it remembers each answer of
    // SplitType().
    std::unordered_map<uint32_t, SplitPair> split_types_;
    std::unordered_set<uint32_t> plain_types_;  // Types known to hold no combined image-sampler.
    // Original value id -> its halves, the image half being the original id. It is complete before
    // the first instruction is rewritten, so uses that come before their definition, as in a
    // loop's phi, can be resolved.
    std::unordered_map<uint32_t, SplitPair> split_values_;
    std::unordered_set<uint32_t> non_uniform_;  // Split values decorated NonUniform.
    std::vector<uint32_t> new_types_;            // Declarations of made types, in order.
    std::vector<uint32_t> new_annotations_;
    // The module's OpTypeSampler, or the one made for it; 0 until known. SPIR-V forbids declaring
    // this type twice, so the splits share one id.
    uint32_t sampler_type_ = 0;
};

uint32_t CombinedSplitter::FindOrAddType(spv::Op op, const std::vector<uint32_t>& operands) {
    // The key leaves out the result id, just as Run() does when it enters the module's own types,
    // so a lookup finds an original type as well as one made earlier.
    std::vector<uint32_t> key{static_cast<uint32_t>(op)};
    key.insert(key.end(), operands.begin(), operands.end());
    auto [it, added] = types_by_key_.emplace(key, 0);
    if (added) {
        it->second = next_id_++;
        std::vector<uint32_t> with_id{it->second};
        with_id.insert(with_id.end(), operands.begin(), operands.end());
        AppendInst(new_types_, op, with_id);
        // module_ has no definition of a made type, so Def() could not classify it. It is built
        // from halves and therefore plain.
        plain_types_.insert(it->second);
    }
    return it->second;
}

// Works from the outside in and builds from the inside out. Say the image type is %7, the module
// has no sampler type or matching pointers, and next_id_ is 50: a UniformConstant pointer to the
// sampled image of %7 yields sampler type 50, image pointer 51 and sampler pointer 52.
const SplitPair* CombinedSplitter::SplitType(uint32_t id) {
    if (auto it = split_types_.find(id); it != split_types_.end()) {
        return &it->second;
    }
    if (plain_types_.count(id) != 0) {
        return nullptr;
    }
    const SpirvInstruction* type = Def(id);
    SplitPair pair;
    if (type != nullptr) {
        switch (type->opcode()) {
            case spv::Op::OpTypeSampledImage:
                if (sampler_type_ == 0) {
                    sampler_type_ = FindOrAddType(spv::Op::OpTypeSampler, {});
                }
                // The image type is an operand of the sampled-image type, so it is already
                // declared and this half never needs a new type.
                pair = {type->GetSingleWordInOperand(0), sampler_type_};
                break;
            case spv::Op::OpTypeArray:
            case spv::Op::OpTypeRuntimeArray:
                // The recursion makes the element's halves before the arrays over them, so
                // new_types_ stays in an order where each type follows the ones it refers to.
                if (const SplitPair* element = SplitType(type->GetSingleWordInOperand(0))) {
                    const SplitPair e = *element;
                    std::vector<uint32_t> rest;
                    if (type->opcode() == spv::Op::OpTypeArray) {
                        // Only a sized array has a length operand. Both halves reuse its id, so
                        // they keep the original's element count.
                        rest.push_back(type->GetSingleWordInOperand(1));
                    }
                    auto operands = [&](uint32_t element_id) {
                        std::vector<uint32_t> out{element_id};
                        out.insert(out.end(), rest.begin(), rest.end());
                        return out;
                    };
                    pair = {FindOrAddType(type->opcode(), operands(e.image)),
                            FindOrAddType(type->opcode(), operands(e.sampler))};
                }
                break;
            case spv::Op::OpTypePointer:
                // Any storage class is split here; Run() is what turns away variables outside
                // UniformConstant.
                if (const SplitPair* pointee = SplitType(type->GetSingleWordInOperand(1))) {
                    const SplitPair p = *pointee;
                    const uint32_t storage_class = type->GetSingleWordInOperand(0);
                    pair = {FindOrAddType(spv::Op::OpTypePointer, {storage_class, p.image}),
                            FindOrAddType(spv::Op::OpTypePointer, {storage_class, p.sampler})};
                }
                break;
            default:
                break;
        }
    }
    if (pair.image == 0) {
        plain_types_.insert(id);
        return nullptr;
    }
    // The pointer stays usable when later calls add entries, since std::unordered_map does not
    // move its elements on a rehash.
    return &(split_types_[id] = pair);
}

bool CombinedSplitter::PartsOf(uint32_t id, SplitPair* parts) {
    if (auto it = split_values_.find(id); it != split_values_.end()) {
        *parts = it->second;
        return true;
    }
    const SpirvInstruction* def = Def(id);
    // The result of an OpSampledImage is never entered in split_values_; its image and sampler
    // operands already are the two parts. For other values the answer is false and @p parts is
    // left alone.
    if (def != nullptr && def->opcode() == spv::Op::OpSampledImage) {
        *parts = {def->GetSingleWordInOperand(0), def->GetSingleWordInOperand(1)};
        return true;
    }
    return false;
}

uint32_t CombinedSplitter::FunctionTypeFor(const SpirvFunction& function) {
    bool changed = false;
    // The type id of an OpFunction is its return type, the first operand of OpTypeFunction. A
    // function of types (void; combined pointer, uint) becomes (void; image pointer, sampler
    // pointer, uint).
    std::vector<uint32_t> operands{function.definition->type_id()};
    for (const SpirvInstruction* param : function.parameters) {
        if (const SplitPair* split = SplitType(param->type_id())) {
            operands.push_back(split->image);
            operands.push_back(split->sampler);
            changed = true;
        } else {
            operands.push_back(param->type_id());
        }
    }
    // 0 tells Run() to keep the function's original type.
    return changed ? FindOrAddType(spv::Op::OpTypeFunction, operands) : 0;
}

uint32_t CombinedSplitter::Rebuild(uint32_t original,
                                   const SplitPair& parts,
                                   std::vector<uint32_t>& out) {
    const SpirvInstruction* def = Def(original);
    const uint32_t rebuilt = next_id_++;
    // The result type is that of the original value, so the consumer sees the same type as before.
    // The caller must have checked that it is a sampled image and not an array or a pointer.
    AppendInst(out, spv::Op::OpSampledImage, {def->type_id(), rebuilt, parts.image, parts.sampler});
    if (non_uniform_.count(original) != 0) {
        // Annotations have to precede types and functions in a module, so the decoration is set
        // aside rather than written to @p out. Without it the new id would lose the NonUniform
        // mark of the value it stands in for.
        AppendInst(new_annotations_, spv::Op::OpDecorate,
                   {rebuilt, static_cast<uint32_t>(spv::Decoration::NonUniform)});
    }
    return rebuilt;
}

bool CombinedSplitter::RewriteFunctionInst(const SpirvInstruction* inst,
                                           std::vector<uint32_t>& out) {
    const std::span<const uint32_t> w = inst->words();
    // OpSampledImage has a combined result type but no entry in split_values_, so the at() below
    // would throw for it. Left unsplit, it goes through the general copy at the end.
    const SplitPair* result_split =
        inst->type_id() != 0 && inst->opcode() != spv::Op::OpSampledImage
            ? SplitType(inst->type_id())
            : nullptr;
    if (result_split != nullptr) {
        const SplitPair types = *result_split;
        // Run() entered this id in its first pass, which tests for the same result types.
        const SplitPair ids{inst->result_id(), split_values_.at(inst->result_id()).sampler};
        // Both halves of the instruction: @p operand_parts gives the operand words of each.
        auto both = [&](const std::vector<uint32_t>& image_operands,
                        const std::vector<uint32_t>& sampler_operands) {
            // The image half is written first. For parameters this order must agree with
            // FunctionTypeFor() and with the arguments of calls, or image and sampler would change
            // places. For a phi, both halves are phis, so they stay together at the head of the
            // block.
            std::vector<uint32_t> a{types.image, ids.image};
            a.insert(a.end(), image_operands.begin(), image_operands.end());
            AppendInst(out, inst->opcode(), a);
            std::vector<uint32_t> b{types.sampler, ids.sampler};
            b.insert(b.end(), sampler_operands.begin(), sampler_operands.end());
            AppendInst(out, inst->opcode(), b);
        };
        switch (inst->opcode()) {
            case spv::Op::OpFunctionParameter:
                both({}, {});
                return true;
            case spv::Op::OpAccessChain:
            case spv::Op::OpInBoundsAccessChain:
            case spv::Op::OpLoad:
            case spv::Op::OpCopyObject:
            case spv::Op::OpCompositeExtract: {
                SplitPair base;
                // The source is the first operand after the result id for each of these opcodes,
                // whether it is a pointer, a value or a composite.
                if (!PartsOf(inst->GetSingleWordInOperand(0), &base)) {
                    return Fail("unsupported source of a combined image-sampler: ", inst);
                }
                // Words 0 to 3 are the header, result type, result id and source; from word 4 on
                // come indices or memory operands, which both halves repeat. An access chain on
                // %20 with index %i becomes one on %20 and one on the sampler of %20, each with
                // %i.
                std::vector<uint32_t> rest(w.begin() + 4, w.end());
                std::vector<uint32_t> image{base.image};
                image.insert(image.end(), rest.begin(), rest.end());
                std::vector<uint32_t> sampler{base.sampler};
                sampler.insert(sampler.end(), rest.begin(), rest.end());
                both(image, sampler);
                return true;
            }
            case spv::Op::OpPhi: {
                std::vector<uint32_t> image;
                std::vector<uint32_t> sampler;
                // Operands come as value and parent block pairs. Both phis keep the same parents:
                // (%a, %L1, %b, %L2) gives the images of %a and %b in one and their samplers in
                // the other, with %L1 and %L2 in each.
                for (uint32_t i = 0; i + 1 < inst->NumInOperands(); i += 2) {
                    SplitPair value;
                    if (!PartsOf(inst->GetSingleWordInOperand(i), &value)) {
                        return Fail("unsupported source of a combined image-sampler: ", inst);
                    }
                    const uint32_t parent = inst->GetSingleWordInOperand(i + 1);
                    image.insert(image.end(), {value.image, parent});
                    sampler.insert(sampler.end(), {value.sampler, parent});
                }
                both(image, sampler);
                return true;
            }
            case spv::Op::OpSelect: {
                SplitPair a;
                SplitPair b;
                if (!PartsOf(inst->GetSingleWordInOperand(1), &a) ||
                    !PartsOf(inst->GetSingleWordInOperand(2), &b)) {
                    return Fail("unsupported source of a combined image-sampler: ", inst);
                }
                // The one condition drives both selects, so an image and its sampler are picked
                // from the same side.
                const uint32_t condition = inst->GetSingleWordInOperand(0);
                both({condition, a.image, b.image}, {condition, a.sampler, b.sampler});
                return true;
            }
            case spv::Op::OpCompositeConstruct: {
                std::vector<uint32_t> image;
                std::vector<uint32_t> sampler;
                // Each element must have parts of its own; the images then form one composite and
                // the samplers another, in the original element order.
                for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
                    SplitPair value;
                    if (!PartsOf(inst->GetSingleWordInOperand(i), &value)) {
                        return Fail("unsupported source of a combined image-sampler: ", inst);
                    }
                    image.push_back(value.image);
                    sampler.push_back(value.sampler);
                }
                both(image, sampler);
                return true;
            }
            default:
                // A call that returns a combined value also ends here, because this switch comes
                // before the handling of calls.
                return Fail("unsupported instruction making a combined image-sampler: ", inst);
        }
    }

    if (inst->opcode() == spv::Op::OpFunctionCall) {
        // The callee's parameter types, not the arguments, decide where two ids are passed, so the
        // call matches the type FunctionTypeFor() made.
        const SpirvFunction* callee = module_->GetFunction(inst->GetSingleWordInOperand(0));
        std::vector<uint32_t> operands(w.begin() + 1, w.begin() + 4);  // Type, result, callee.
        for (uint32_t i = 1; i < inst->NumInOperands(); ++i) {
            const uint32_t arg = inst->GetSingleWordInOperand(i);
            const SpirvInstruction* param =
                callee != nullptr && i - 1 < callee->parameters.size() ? callee->parameters[i - 1]
                                                                       : nullptr;
            SplitPair parts;
            // An argument may be a split value or the direct result of an OpSampledImage;
            // PartsOf() resolves both, and the latter needs no split of its own.
            if (param != nullptr && SplitType(param->type_id()) != nullptr) {
                if (!PartsOf(arg, &parts)) {
                    return Fail("unsupported argument for a combined image-sampler: ", inst);
                }
                operands.push_back(parts.image);
                operands.push_back(parts.sampler);
            } else if (split_values_.count(arg) != 0) {
                return Fail("unsupported use of a combined image-sampler: ", inst);
            } else {
                operands.push_back(arg);
            }
        }
        // AppendInst() works out the word count anew, which is needed because each split argument
        // adds one word.
        AppendInst(out, spv::Op::OpFunctionCall, operands);
        return true;
    }

    // Any other use of a split sampled-image value gets an OpSampledImage right before it.
    std::vector<uint32_t> copy(w.begin(), w.end());
    // Kept per instruction: a value used twice by it is rebuilt once, while the next instruction
    // gets a fresh OpSampledImage.
    std::unordered_map<uint32_t, uint32_t> rebuilt_ids;
    for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
        const SpirvOperand& operand = inst->InOperand(i);
        // Literals are skipped, as a literal number may happen to equal the id of a split value.
        if (!SpirvInstruction::IsIdUse(operand.type)) {
            continue;
        }
        const uint32_t id = w[operand.offset];
        auto split = split_values_.find(id);
        if (split == split_values_.end()) {
            continue;
        }
        const SpirvInstruction* def = Def(id);
        const SpirvInstruction* type = def != nullptr ? Def(def->type_id()) : nullptr;
        // OpSampledImage can only join a single image and sampler, so an array or pointer reaching
        // an instruction with no case above cannot be rebuilt.
        if (type == nullptr || type->opcode() != spv::Op::OpTypeSampledImage) {
            return Fail("unsupported use of a combined image-sampler: ", inst);
        }
        auto [rebuilt, added] = rebuilt_ids.emplace(id, 0);
        if (added) {
            rebuilt->second = Rebuild(id, split->second, out);
        }
        // One id replaces another in place, so the word count in the copied header stays right.
        copy[operand.offset] = rebuilt->second;
    }
    out.insert(out.end(), copy.begin(), copy.end());
    return true;
}

PrePassResult CombinedSplitter::Run(std::vector<uint32_t> words) {
    next_id_ = module_->id_bound();
    for (const SpirvInstruction* inst : module_->types_values()) {
        const spv::Op op = inst->opcode();
        // The opcodes from OpTypeVoid to OpTypeForwardPointer are consecutive numbers, so a range
        // test picks out these type declarations.
        if (op >= spv::Op::OpTypeVoid && op <= spv::Op::OpTypeForwardPointer) {
            std::vector<uint32_t> key{static_cast<uint32_t>(op)};
            key.insert(key.end(), inst->words().begin() + 2, inst->words().end());
            // Words 0 and 1, the header and result id, are left out of the key. For equal keys
            // emplace keeps the first id.
            types_by_key_.emplace(key, inst->result_id());
            if (op == spv::Op::OpTypeSampler && sampler_type_ == 0) {
                sampler_type_ = inst->result_id();
            }
        }
    }
    // The values to split: every value whose type holds a combined image-sampler, but for the
    // sampled images made from separate parts.
    bool any = false;
    for (const SpirvInstruction* owned : module_->instructions()) {
        const SpirvInstruction* inst = owned;
        // SplitType() is tested last because it may create types: values ruled out by the cheaper
        // tests use up no ids.
        if (inst->type_id() == 0 || inst->result_id() == 0 ||
            inst->opcode() == spv::Op::OpSampledImage || inst->opcode() == spv::Op::OpFunction ||
            SplitType(inst->type_id()) == nullptr) {
            continue;
        }
        if (inst->opcode() == spv::Op::OpVariable &&
            inst->GetSingleWordInOperand(0) != kUniformConstant) {
            return {{}, "split combined image-samplers: a combined image-sampler outside "
                        "UniformConstant memory: " +
                            module_->Text(inst)};
        }
        // Ids for new types are taken before the sampler id. In the example at SplitType(), with
        // types 50 to 52 just made, a variable %20 gets the pair {20, 53}.
        split_values_[inst->result_id()] = {inst->result_id(), next_id_++};
        any = true;
    }
    // With nothing to split, no type was made either, and the original words can go back as they
    // are.
    if (!any) {
        return {std::move(words), {}};
    }
    std::unordered_map<uint32_t, uint32_t> function_types;  // OpFunction id -> new type
    for (const auto& function : module_->functions()) {
        // Only functions whose parameters split are entered; the rewrite below looks them up by
        // the id of the OpFunction.
        if (uint32_t type = FunctionTypeFor(*function); type != 0) {
            function_types[function->result_id()] = type;
        }
    }

    // Three runs of words: the module up to its annotations, its types and global values, and
    // its functions; new annotations end the first, new types and variables end the second.
    std::vector<uint32_t> head;
    std::vector<uint32_t> globals;
    std::vector<uint32_t> moved_variables;
    std::vector<uint32_t> functions;
    std::unordered_set<const SpirvInstruction*> global_set(module_->types_values().begin(),
                                                           module_->types_values().end());
    bool in_globals = false;
    bool in_functions = false;
    for (const SpirvInstruction* owned : module_->instructions()) {
        const SpirvInstruction* inst = owned;
        const std::span<const uint32_t> w = inst->words();
        if (inst->opcode() == spv::Op::OpFunction) {
            in_functions = true;
        }
        // Stays true from the first type or global value on, so an instruction between them that
        // is not in global_set keeps its place among them.
        in_globals = in_globals || global_set.count(inst) != 0;
        if (!in_functions && in_globals) {
            auto split = split_values_.find(inst->result_id());
            if (inst->opcode() == spv::Op::OpVariable && split != split_values_.end()) {
                // Declared after the new types, which its new type may be among.
                const SplitPair& types = *SplitType(inst->type_id());
                // From word 3 on come the storage class and an optional initializer, which both
                // variables repeat.
                std::vector<uint32_t> rest(w.begin() + 3, w.end());
                std::vector<uint32_t> image{types.image, inst->result_id()};
                image.insert(image.end(), rest.begin(), rest.end());
                AppendInst(moved_variables, spv::Op::OpVariable, image);
                std::vector<uint32_t> sampler{types.sampler, split->second.sampler};
                sampler.insert(sampler.end(), rest.begin(), rest.end());
                AppendInst(moved_variables, spv::Op::OpVariable, sampler);
                continue;
            }
            // No other module-scope instruction is split here. Copying it unchanged would leave
            // its reserved sampler id without a definition.
            if (split != split_values_.end()) {
                return {{}, "split combined image-samplers: unsupported module-scope combined "
                            "image-sampler: " +
                                module_->Text(inst)};
            }
            globals.insert(globals.end(), w.begin(), w.end());
            continue;
        }
        if (!in_functions) {
            switch (inst->opcode()) {
                case spv::Op::OpDecorate:
                case spv::Op::OpDecorateId:
                case spv::Op::OpDecorateString: {
                    // The original decoration stays as it is and applies to the image half, which
                    // kept the id.
                    head.insert(head.end(), w.begin(), w.end());
                    const uint32_t target = inst->GetSingleWordInOperand(0);
                    auto split = split_values_.find(target);
                    if (split == split_values_.end()) {
                        break;
                    }
                    const SpirvInstruction* def = Def(target);
                    const bool non_uniform = inst->opcode() == spv::Op::OpDecorate &&
                                             inst->GetSingleWordInOperand(1) ==
                                                 static_cast<uint32_t>(spv::Decoration::NonUniform);
                    if (non_uniform) {
                        // Recorded for Rebuild(). This is in time because annotations come before
                        // functions in a module.
                        non_uniform_.insert(target);
                    }
                    // A variable's sampler shares every decoration (set, binding, ...) of the
                    // original; other values share NonUniform.
                    if ((def != nullptr && def->opcode() == spv::Op::OpVariable) || non_uniform) {
                        const size_t start = head.size();
                        head.insert(head.end(), w.begin(), w.end());
                        // Word 1 of a decoration is its target; only that word differs in the
                        // copy. The two variables thus leave this pass with the same descriptor
                        // set and binding.
                        head[start + 1] = split->second.sampler;
                    }
                    break;
                }
                case spv::Op::OpGroupDecorate:
                case spv::Op::OpEntryPoint: {
                    std::vector<uint32_t> copy(w.begin(), w.end());
                    // Index of the first id that may need a partner: group targets follow the
                    // group id, and interface variables follow the execution model, function and
                    // name.
                    const uint32_t first = inst->opcode() == spv::Op::OpGroupDecorate ? 1 : 3;
                    for (uint32_t i = first; i < inst->NumInOperands(); ++i) {
                        auto split = split_values_.find(inst->GetSingleWordInOperand(i));
                        if (split != split_values_.end()) {
                            copy.push_back(split->second.sampler);
                        }
                    }
                    // The header is rebuilt because each appended sampler makes the instruction
                    // one word longer; the low 16 bits keep the opcode.
                    copy[0] = (static_cast<uint32_t>(copy.size()) << 16) | (w[0] & 0xFFFFu);
                    head.insert(head.end(), copy.begin(), copy.end());
                    break;
                }
                default:
                    head.insert(head.end(), w.begin(), w.end());
                    break;
            }
            continue;
        }
        if (inst->opcode() == spv::Op::OpFunction) {
            std::vector<uint32_t> copy(w.begin(), w.end());
            if (SplitType(inst->type_id()) != nullptr) {
                return {{}, "split combined image-samplers: a function returning a combined "
                            "image-sampler: " +
                                module_->Text(inst)};
            }
            if (auto it = function_types.find(inst->result_id()); it != function_types.end()) {
                // Word 4 of OpFunction is its function type, after the header, return type, result
                // id and function control.
                copy[4] = it->second;
            }
            functions.insert(functions.end(), copy.begin(), copy.end());
            continue;
        }
        if (!RewriteFunctionInst(inst, functions)) {
            return {{}, error_};
        }
    }
    // Joined only after the loop, since rewriting function bodies can still add annotations. New
    // types follow the original globals because they refer to image types and array lengths
    // declared there; the variables follow the new types, and the functions use them all.
    std::vector<uint32_t> body = std::move(head);
    body.insert(body.end(), new_annotations_.begin(), new_annotations_.end());
    body.insert(body.end(), globals.begin(), globals.end());
    body.insert(body.end(), new_types_.begin(), new_types_.end());
    body.insert(body.end(), moved_variables.begin(), moved_variables.end());
    body.insert(body.end(), functions.begin(), functions.end());
    // By now next_id_ is past every id handed out, so it serves as the id bound of the new module.
    return {PrePassWords(words, next_id_, body), {}};
}

}  // namespace

PrePassResult SplitCombinedImageSamplers(std::vector<uint32_t> words) {
    // Without this type in the module no value can be a combined image-sampler, so the cost of
    // parsing is saved.
    if (!PrePassHasOpcode(words, static_cast<uint32_t>(spv::Op::OpTypeSampledImage))) {
        return {std::move(words), {}};
    }
    std::string build_error;
    // Words that cannot be parsed are reported as an error of this pass, not returned unsplit.
    auto module = SpirvModule::Build(kReaderTargetEnv, words, &build_error);
    if (module == nullptr) {
        return {{}, "split combined image-samplers: " + build_error};
    }
    return CombinedSplitter(std::move(module)).Run(std::move(words));
}

}  // namespace lumo::spirv::reader::ast_parser
