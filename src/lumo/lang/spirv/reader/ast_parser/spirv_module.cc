// Building the reader's SPIR-V module from words: parsing, sections, control flow, uses and
// decorations.

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>

namespace lumo::spirv::reader::ast_parser {
namespace {

// The walk's operand table, generated from the SPIR-V grammar (gen_operand_table.py).

/// How the walk reads an operand of a kind.
enum class OperandClass : uint8_t {
    kId,
    // An id that IdOperand also keeps in type_id_, where a typed literal later in the same
    // instruction finds its width.
    kTypeId,
    // An id that IdOperand also keeps in result_id_, under which Record files number types, value
    // types and imports.
    kResultId,
    /// One word.
    kWord,
    /// A nul-terminated string, padded to whole words.
    kString,
    /// OpConstant's and OpSpecConstant's value: as wide as the result type.
    kTypedNumber,
    /// OpExtInst's instruction number; the ids after it are that instruction's operands.
    kExtInstNumber,
    /// Two ids (OpPhi's value and block).
    kPairIdId,
    /// An id and a word (OpGroupMemberDecorate's target and member).
    kPairIdWord,
    /// OpSwitch's case: a literal as wide as the selector's type, then a label.
    kPairCaseLabel,
    /// One word naming an enumerant, followed by that enumerant's parameters.
    kValueEnum,
    /// A mask of enumerants, followed by the parameters of each bit set, lowest bit first.
    kBitEnum,
};

// Operands() turns these into control flow: kOne fails when its words are missing, kOptional is
// skipped once the instruction's words are used up, and kAny repeats until they are, so a slot
// after a kAny would find no words left.
enum class Quantifier : uint8_t { kOne, kOptional, kAny };

// ReadOperand finds an entry by using the kind number as its position in kOperandKinds, so the
// order of that table defines the numbers used in the other tables.
struct OperandKindInfo {
    OperandClass operand_class;
    /// How SPIRV-Tools' parser reports an operand of the kind (the first of a pair).
    spv_operand_type_t type;
};

struct OperandSlot {
    // The position in kOperandKinds; for the two enum classes it is also the first half of the key
    // that FindEnumerant looks up.
    uint8_t kind;
    Quantifier quantifier;
};

/// The operands of an instruction: kOperandSlots[first, first + count).
struct OperandList {
    // The table must end with its highest opcode, because InstructionOperandIndex sizes its array
    // from the last entry.
    uint32_t opcode;
    uint16_t first;
    uint16_t count;
};

/// The parameters of an enumerant (or of one bit of a mask).
struct EnumerantOperands {
    // Entries must ascend by kind and then by value, the order in which FindEnumerant searches
    // them.
    uint8_t kind;
    // For a mask kind this is one bit, since Operand looks up each set bit by itself: a mask of 6
    // needs the entries 2 and 4.
    uint32_t value;
    // With count, a run in kOperandSlots, read by the same Operands() that reads an instruction's
    // own slots.
    uint16_t first;
    uint16_t count;
};

// Entries must ascend by number, because Operand finds them by binary search.
struct ExtInstOperands {
    uint32_t number;
    // The exact number of ids that follow the instruction number; a shorter or longer instruction
    // makes the walk give up.
    uint32_t count;
};

#include "lumo/lang/spirv/reader/ast_parser/operand_table.inc"

/// The index in kInstructionOperands of each opcode's entry, -1 for none.
const std::vector<int16_t>& InstructionOperandIndex() {
    // Built on the first call and shared by later walks; a function-local static is initialised
    // once even when threads race to it.
    static const std::vector<int16_t> index = [] {
        // One element per opcode from 0 to the last table entry's, so an opcode becomes an index
        // with no search. Callers must check the opcode against size() before indexing, as Run
        // does.
        std::vector<int16_t> out(std::end(kInstructionOperands)[-1].opcode + 1, -1);
        for (size_t i = 0; i < std::size(kInstructionOperands); ++i) {
            out[kInstructionOperands[i].opcode] = static_cast<int16_t>(i);
        }
        return out;
    }();
    return index;
}

// Binary search over kEnumerants by the pair (kind, value). Gives null for an enumerant the table
// lacks, which makes the walk give up, as it cannot know how many parameter words follow.
const EnumerantOperands* FindEnumerant(uint8_t kind, uint32_t value) {
    auto it = std::lower_bound(std::begin(kEnumerants), std::end(kEnumerants),
                               std::pair{kind, value},
                               [](const EnumerantOperands& e, const std::pair<uint8_t, uint32_t>& key) {
                                   return e.kind != key.first ? e.kind < key.first
                                                              : e.value < key.second;
                               });
    // lower_bound stops at the first entry not below the key, which may belong to a neighbouring
    // value or kind, so both halves are compared again before the entry is returned.
    return it != std::end(kEnumerants) && it->kind == kind && it->value == value ? &*it : nullptr;
}

}  // namespace

/// The in-memory instructions, their operands, and the header's id bound of a parse.
struct SpirvParsedWords {
    // One more than the highest id allowed: the walk takes it from header word 3, the SPIRV-Tools
    // path from its header callback.
    uint32_t id_bound = 0;
    // Points at a vector owned by the module under construction; both parsers append to it in
    // module order.
    std::vector<SpirvInstruction>* instructions;
    /// Where each instruction's words start in the module's words.
    std::vector<uint32_t>* word_offsets;
    // One flat list in which an instruction's operands directly follow those of the instruction
    // before, so Build can recover each start by adding up num_operands_.
    std::vector<SpirvOperand>* operands;
};

/// Reads the instructions of a module straight from its words by the operand table. It reads
/// only what it knows to read as SPIRV-Tools' parser does: an opcode or enumerant outside the
/// table, an extended instruction set other than GLSL.std.450, a malformed instruction, an id of
/// 0 or past a bound out of proportion to the module's size make it give up (Run() is false), and
/// the module is left to SPIRV-Tools' parser, which reads the rest or says what is wrong.
class SpirvWordWalk {
  public:
    // Keeps a reference to the words, not a copy, so they must outlive the walk and stay unchanged
    // during it.
    SpirvWordWalk(const std::vector<uint32_t>& words, SpirvParsedWords* out) : words_(words), out_(out) {}

    // Makes one pass and stops at the first thing it cannot read. On false the output is left half
    // filled, with the operand list still at its enlarged size, so it must be cleared before
    // another parser appends to it.
    bool Run() {
        // The header takes five words, so this length check also covers the read of words_[3]
        // below.
        if (words_.size() < 5 || words_[0] != spv::MagicNumber) {
            return false;
        }
        bound_ = words_[3];
        // The two tables below get one element per possible id, so this keeps their size in line
        // with the input: 100 words allow a bound of at most 4 * 100 + 64 = 464.
        if (bound_ > 4 * words_.size() + 64) {
            return false;
        }
        out_->id_bound = bound_;
        // Both tables are indexed by id with no further check. That holds because Id() accepts
        // only ids from 1 to bound_ - 1; element 0 stays 0 and so stands for "no type".
        type_of_.assign(bound_, 0);
        number_of_.assign(bound_, 0);
        // An operand takes one word of its instruction at least, the opcode word none: the
        // module's operands fit in as many slots as it has words, written in place and cut to
        // their count at the end.
        std::vector<SpirvOperand>& operands = *out_->operands;
        const size_t operands_before = operands.size();
        // Must come before operand_end_ is taken: the walk writes through that raw pointer, and
        // any growth of the vector afterwards would leave it dangling.
        operands.resize(operands_before + words_.size());
        operand_end_ = operands.data() + operands_before;
        const std::vector<int16_t>& index = InstructionOperandIndex();
        for (size_t start = 5; start < words_.size();) {
            inst_ = words_.data() + start;
            // The high half of the first word is the instruction's length in words, the low half
            // its opcode: 0x0004003B is four words of opcode 59.
            count_ = inst_[0] >> 16;
            const uint32_t opcode = inst_[0] & 0xFFFFu;
            // A length of 0 would never advance the loop, and one past the end would let the
            // operand readers run off the words. The size test must precede index[opcode], which
            // it guards.
            if (count_ == 0 || count_ > words_.size() - start || opcode >= index.size() ||
                index[opcode] < 0) {
                return false;
            }
            const OperandList& list = kInstructionOperands[index[opcode]];
            // The reference stays valid for this iteration only; the next emplace_back may move
            // the vector.
            SpirvInstruction& inst = out_->instructions->emplace_back();
            const SpirvOperand* first_operand = operand_end_;
            // Word 0 holds the length and opcode, so operands start at word 1.
            cursor_ = 1;
            // Cleared for every instruction, because 0 is how the code below tells that an
            // instruction has no result type or no result.
            type_id_ = 0;
            result_id_ = 0;
            // The operands must use up exactly the declared length. Words left over mean the table
            // does not describe this instruction, so it is not guessed at.
            if (!Operands(list.first, list.count) || cursor_ != count_) {
                return false;
            }
            inst.opcode_ = static_cast<spv::Op>(opcode);
            inst.type_id_ = type_id_;
            inst.result_id_ = result_id_;
            inst.index_ = static_cast<uint32_t>(out_->instructions->size() - 1);
            inst.num_words_ = count_;
            inst.num_operands_ = static_cast<uint32_t>(operand_end_ - first_operand);
            // Skips the leading result type and result id: 2 for an arithmetic instruction, 1 for
            // a type declaration, 0 for a store. "In operands" are counted from here.
            inst.first_in_operand_ = (type_id_ != 0 ? 1u : 0u) + (result_id_ != 0 ? 1u : 0u);
            out_->word_offsets->push_back(static_cast<uint32_t>(start));
            // Runs after the operands, which set type_id_ and result_id_, and before the next
            // instruction, whose literals may depend on what is recorded.
            if (!Record(inst.opcode_)) {
                return false;
            }
            start += count_;
        }
        // Drops the slots that were reserved but not filled; shrinking leaves the written operands
        // where they are.
        operands.resize(static_cast<size_t>(operand_end_ - operands.data()));
        return true;
    }

  private:
    /// Keeps what later instructions' operands depend on: number types, value types, and the
    /// GLSL.std.450 imports.
    bool Record(spv::Op opcode) {
        // Only a value with both ids is kept. An OpSwitch later looks up its selector here to
        // learn how wide its case literals are.
        if (result_id_ != 0 && type_id_ != 0) {
            type_of_[result_id_] = type_id_;
        }
        switch (opcode) {
            case spv::Op::OpTypeInt:
            case spv::Op::OpTypeFloat: {
                const uint32_t width = inst_[2];
                // Width 0 would look like "not a number type" in number_of_, and a width above 64
                // would need more than the two words that Number() can give a literal.
                if (width == 0 || width > 64) {
                    return false;
                }
                // The width and the float mark share one byte: a 32-bit integer is stored as 32, a
                // 32-bit float as 32 | 0x80 = 160.
                number_of_[result_id_] = static_cast<uint8_t>(
                    width | (opcode == spv::Op::OpTypeFloat ? kFloatBit : 0u));
                break;
            }
            case spv::Op::OpExtInstImport: {
                // "GLSL.std.450", nul-padded to 4 words.
                static constexpr uint32_t kGlsl[4] = {0x4c534c47u, 0x6474732eu, 0x3035342eu, 0u};
                // Six words are the opcode word, the result id and the four words of the name.
                // Another set is accepted as an import but not remembered, so the walk gives up
                // only when an OpExtInst uses it.
                if (count_ == 6 && std::equal(kGlsl, kGlsl + 4, inst_ + 2)) {
                    glsl_sets_.push_back(result_id_);
                }
                break;
            }
            default:
                break;
        }
        return true;
    }

    // Reads a run of slots in order, moving cursor_ through the instruction. It also re-enters
    // itself through ReadOperand and Operand for the parameters of enumerants, so nested operands
    // land in the flat list right after the enumerant that asked for them.
    bool Operands(uint16_t first, uint16_t count) {
        for (uint16_t i = first; i < first + count; ++i) {
            const OperandSlot& slot = kOperandSlots[i];
            switch (slot.quantifier) {
                case Quantifier::kOne:
                    if (!ReadOperand(slot.kind)) {
                        return false;
                    }
                    break;
                case Quantifier::kOptional:
                    // Having no words left is fine for an optional operand, but once words are
                    // there they must read properly.
                    if (cursor_ < count_ && !ReadOperand(slot.kind)) {
                        return false;
                    }
                    break;
                case Quantifier::kAny:
                    // Ends because every successful read moves cursor_ forward by at least one
                    // word.
                    while (cursor_ < count_) {
                        if (!ReadOperand(slot.kind)) {
                            return false;
                        }
                    }
                    break;
            }
        }
        return true;
    }

    // Records an operand at the cursor and steps over it. It checks nothing: callers must already
    // know that num_words words remain. The offset is relative to the instruction's first word,
    // and the slot exists because each operand uses up at least one word.
    [[gnu::always_inline]] void Push(spv_operand_type_t type, uint32_t num_words) {
        *operand_end_++ = SpirvOperand{type, static_cast<uint16_t>(cursor_),
                                       static_cast<uint16_t>(num_words)};
        cursor_ += num_words;
    }

    /// Reads an id of @p type at the cursor; the id, or 0 when there is none.
    [[gnu::always_inline]] uint32_t Id(spv_operand_type_t type) {
        if (cursor_ >= count_) {
            return 0;
        }
        const uint32_t id = inst_[cursor_];
        // Refusing ids at or past the bound here is what lets the rest of the walk index type_of_
        // and number_of_ directly.
        if (id == 0 || id >= bound_) {
            return 0;
        }
        Push(type, 1);
        return id;
    }

    // Accepts any value; only the presence of the word is checked.
    [[gnu::always_inline]] bool Word(spv_operand_type_t type) {
        if (cursor_ >= count_) {
            return false;
        }
        Push(type, 1);
        return true;
    }

    /// A literal of the width of number type @p type_id; @p integer_only for a switch's case.
    bool Number(uint32_t type_id, bool integer_only) {
        // Zero when the id is not a number type or has not been declared yet. A selector without a
        // recorded type arrives here as id 0 and fails the same way.
        const uint8_t number = number_of_[type_id];
        if (number == 0 || (integer_only && (number & kFloatBit) != 0)) {
            return false;
        }
        // Literals of 32 bits or fewer take one word, wider ones two: width 16 gives 1, width 64
        // gives 2. The float mark is masked off first, or a 16-bit float would count as wide.
        const uint32_t num_words = (number & ~kFloatBit) > 32 ? 2u : 1u;
        // cursor_ never passes count_, so the unsigned difference cannot wrap.
        if (num_words > count_ - cursor_) {
            return false;
        }
        Push(SPV_OPERAND_TYPE_TYPED_LITERAL_NUMBER, num_words);
        return true;
    }

    /// An operand of one id (of the kId, kTypeId or kResultId class of @p info), which a type
    /// or result id also records; false when there is none.
    [[gnu::always_inline]] bool IdOperand(const OperandKindInfo& info) {
        const uint32_t id = Id(info.type);
        // On failure this stores 0, which does no harm because the whole walk then stops.
        if (info.operand_class == OperandClass::kTypeId) {
            type_id_ = id;
        } else if (info.operand_class == OperandClass::kResultId) {
            result_id_ = id;
        }
        return id != 0;
    }

    /// Operand(), with the single ids that most operands are read in place.
    [[gnu::always_inline]] bool ReadOperand(uint8_t kind) {
        const OperandKindInfo& info = kOperandKinds[kind];
        switch (info.operand_class) {
            case OperandClass::kId:
            case OperandClass::kTypeId:
            case OperandClass::kResultId:
                return IdOperand(info);
            default:
                return Operand(kind);
        }
    }

    // Reads one table operand, which may yield several entries: a pair gives two, an enumerant
    // gives itself plus its parameters. It takes the kind rather than the info because the
    // enumerant lookup is keyed by kind.
    bool Operand(uint8_t kind) {
        const OperandKindInfo& info = kOperandKinds[kind];
        switch (info.operand_class) {
            case OperandClass::kId:
            case OperandClass::kTypeId:
            case OperandClass::kResultId:
                return IdOperand(info);
            case OperandClass::kWord:
                return Word(info.type);
            // The string ends with the first word that contains a zero byte. "main" fills one word
            // with no zero in it, so its terminator sits in a second word and the operand is 2
            // words long. A string that reaches the instruction's end without a zero is refused.
            case OperandClass::kString: {
                for (uint32_t end = cursor_; end < count_; ++end) {
                    const uint32_t w = inst_[end];
                    if ((w & 0xFFu) == 0 || (w & 0xFF00u) == 0 || (w & 0xFF0000u) == 0 ||
                        (w & 0xFF000000u) == 0) {
                        Push(info.type, end - cursor_ + 1);
                        return true;
                    }
                }
                return false;
            }
            case OperandClass::kTypedNumber:
                // Relies on the result type slot coming before the value, so that type_id_ is
                // already set.
                return type_id_ != 0 && Number(type_id_, /*integer_only=*/false);
            case OperandClass::kExtInstNumber: {
                // The set is the operand before the number.
                const uint32_t set = inst_[cursor_ - 1];
                // Without a known set the number has no meaning here and the operand count is
                // unknown, so the walk gives up.
                if (std::find(glsl_sets_.begin(), glsl_sets_.end(), set) == glsl_sets_.end() ||
                    cursor_ >= count_) {
                    return false;
                }
                const uint32_t number = inst_[cursor_];
                auto it = std::lower_bound(
                    std::begin(kGlslStd450Operands), std::end(kGlslStd450Operands), number,
                    [](const ExtInstOperands& e, uint32_t n) { return e.number < n; });
                // Compares the words after the number with the table's count. A clamp of eight
                // words has its number at word 4, so 8 - 4 - 1 = 3 ids must follow.
                if (it == std::end(kGlslStd450Operands) || it->number != number ||
                    count_ - cursor_ - 1 != it->count) {
                    return false;
                }
                Push(info.type, 1);
                while (cursor_ < count_) {
                    if (Id(SPV_OPERAND_TYPE_ID) == 0) {
                        return false;
                    }
                }
                return true;
            }
            // && evaluates left to right, so the two ids are read and listed in word order. Each
            // half of a pair becomes an operand of its own, which is why users of pairs step by 2.
            case OperandClass::kPairIdId:
                return Id(SPV_OPERAND_TYPE_ID) != 0 && Id(SPV_OPERAND_TYPE_ID) != 0;
            case OperandClass::kPairIdWord:
                return Id(SPV_OPERAND_TYPE_ID) != 0 && Word(SPV_OPERAND_TYPE_LITERAL_INTEGER);
            // inst_[1] has already passed Id(), so it is a valid index into type_of_. With a
            // 64-bit selector each case takes three words: two for the literal, one for the label.
            case OperandClass::kPairCaseLabel:
                // OpSwitch: the selector is the first operand.
                return Number(type_of_[inst_[1]], /*integer_only=*/true) &&
                       Id(SPV_OPERAND_TYPE_ID) != 0;
            case OperandClass::kValueEnum: {
                if (cursor_ >= count_) {
                    return false;
                }
                // Looked up before anything is pushed, since an unknown value may carry parameters
                // that could not be read.
                const EnumerantOperands* e = FindEnumerant(kind, inst_[cursor_]);
                if (e == nullptr) {
                    return false;
                }
                Push(info.type, 1);
                return Operands(e->first, e->count);
            }
            case OperandClass::kBitEnum: {
                if (cursor_ >= count_) {
                    return false;
                }
                const uint32_t mask = inst_[cursor_];
                Push(info.type, 1);
                // The set bits, lowest first.
                for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
                    // bits & (~bits + 1) isolates the lowest set bit, and the loop step then
                    // clears it: a mask of 6 looks up 2, then 4. A mask of 0 does no lookup and
                    // has no parameters.
                    const EnumerantOperands* e = FindEnumerant(kind, bits & (~bits + 1));
                    if (e == nullptr || !Operands(e->first, e->count)) {
                        return false;
                    }
                }
                return true;
            }
        }
        return false;
    }

    // Widths go up to 64 and so need bits 0 to 6, which leaves bit 7 free as the mark.
    static constexpr uint8_t kFloatBit = 0x80;

    const std::vector<uint32_t>& words_;
    SpirvParsedWords* out_;
    uint32_t bound_ = 0;
    // The instruction being read.
    const uint32_t* inst_ = nullptr;
    uint32_t count_ = 0;
    // The word within inst_ to be read next; it runs from 1 up to count_ and never beyond.
    uint32_t cursor_ = 0;
    uint32_t type_id_ = 0;
    uint32_t result_id_ = 0;
    /// Where the next operand goes in the module's operand table.
    SpirvOperand* operand_end_ = nullptr;
    /// The type of each value id.
    std::vector<uint32_t> type_of_;
    /// For a number type id: its width, with kFloatBit for a float; else 0.
    std::vector<uint8_t> number_of_;
    // The result ids of the GLSL.std.450 imports seen so far; a module may import the set more
    // than once, so this is a list.
    std::vector<uint32_t> glsl_sets_;
};

namespace {

/// How many instructions @p words hold at most: the count their word counts walk through, or
/// fewer when a count is malformed (the parser then fails on it).
size_t CountInstructions(const std::vector<uint32_t>& words) {
    // The result only sizes reservations in Build, so it needs no exact answer for malformed
    // input. Starts after the five header words.
    size_t count = 0;
    for (size_t i = 5; i < words.size(); ++count) {
        const uint32_t num_words = words[i] >> 16;
        // A zero length would keep i in place for ever.
        if (num_words == 0) {
            break;
        }
        i += num_words;
    }
    return count;
}

}  // namespace

// Counts operands after the result type and result id. A missing operand reads as 0, which is
// never a valid id, but for a literal 0 may also be the real value. Of an operand of several words
// only the first is returned.
uint32_t SpirvInstruction::GetSingleWordInOperand(uint32_t i) const {
    if (i >= NumInOperands()) {
        return 0;
    }
    return words_[InOperand(i).offset];
}

// Unpacks the string four bytes per word up to the first zero byte; a missing operand gives an
// empty string.
std::string SpirvInstruction::GetInOperandString(uint32_t i) const {
    std::string text;
    if (i >= NumInOperands()) {
        return text;
    }
    const SpirvOperand& operand = InOperand(i);
    for (uint32_t w = 0; w < operand.num_words; ++w) {
        const uint32_t word = words_[operand.offset + w];
        for (uint32_t byte = 0; byte < 4; ++byte) {
            // Characters are packed from the low byte up: the word 0x6e69616d yields 'm', 'a',
            // 'i', 'n'.
            const char c = static_cast<char>((word >> (8 * byte)) & 0xFFu);
            if (c == 0) {
                return text;
            }
            text += c;
        }
    }
    return text;
}

// A result id is left out because it defines the id rather than using it; result types, scopes and
// memory semantics do count as uses.
bool SpirvInstruction::IsIdUse(spv_operand_type_t type) {
    switch (type) {
        case SPV_OPERAND_TYPE_ID:
        case SPV_OPERAND_TYPE_TYPE_ID:
        case SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID:
        case SPV_OPERAND_TYPE_SCOPE_ID:
        case SPV_OPERAND_TYPE_OPTIONAL_ID:
            return true;
        default:
            return false;
    }
}

SpirvModule::SpirvModule() = default;
SpirvModule::~SpirvModule() = default;

// Works in three steps: a parser fills the flat instruction and operand lists, the loop below ties
// each instruction to its words and operands, and Layout sorts everything into sections, functions
// and blocks. Any failure returns null, with the reason in error when the caller passed one.
std::unique_ptr<SpirvModule> SpirvModule::Build(spv_target_env env,
                                                std::vector<uint32_t> input,
                                                std::string* error,
                                                SpirvParser parser) {
    std::unique_ptr<SpirvModule> module(new SpirvModule());
    module->env_ = env;
    // The module takes over the words before parsing, because its instructions will point into
    // this very vector for as long as the module lives.
    module->words_ = std::move(input);
    const std::vector<uint32_t>& words = module->words_;
    const size_t instruction_count = CountInstructions(words);
    std::vector<uint32_t> word_offsets;
    // Also run between the two parsers: a walk that gave up leaves partial lists, and the second
    // parser appends, so stale entries would shift every index and offset.
    auto clear = [&] {
        module->parsed_.clear();
        module->parsed_operands_.clear();
        word_offsets.clear();
        module->parsed_.reserve(instruction_count);
        module->parsed_operands_.reserve(words.size());
        word_offsets.reserve(instruction_count);
    };
    clear();
    SpirvParsedWords parsed{0, &module->parsed_, &word_offsets, &module->parsed_operands_};
    bool walked = false;
    // The walk is tried first unless the caller excludes it. With kWalkOnly its refusal is the
    // final answer; otherwise SPIRV-Tools gets its turn.
    if (parser != SpirvParser::kSpirvToolsOnly) {
        walked = SpirvWordWalk(words, &parsed).Run();
        if (!walked) {
            if (parser == SpirvParser::kWalkOnly) {
                if (error != nullptr) {
                    *error = "the word walk does not read the module";
                }
                return nullptr;
            }
            clear();
        }
    }
    // The fallback also overwrites parsed.id_bound from the header, so the value read below comes
    // from whichever parser succeeded.
    if (!walked && !module->ParseWithSpirvTools(&parsed, error)) {
        return nullptr;
    }
    module->id_bound_ = parsed.id_bound;
    // A running sum of operand counts: after instructions with 3 and 2 operands, the third one's
    // operands start at 5.
    size_t operand_offset = 0;
    module->all_.reserve(module->parsed_.size());
    // The pointers are set only now that both lists have reached their final size; taken during
    // parsing, they could be left dangling by a reallocation. For the same reason parsed_ must not
    // grow from here on, as all_ holds the addresses of its elements.
    for (size_t i = 0; i < module->parsed_.size(); ++i) {
        SpirvInstruction& inst = module->parsed_[i];
        inst.words_ = module->words_.data() + word_offsets[i];
        inst.operands_ = module->parsed_operands_.data() + operand_offset;
        operand_offset += inst.num_operands_;
        module->all_.push_back(&inst);
    }
    if (!module->Layout(error)) {
        return nullptr;
    }
    return module;
}

// Fills the same lists as the word walk, so the code after it does not care which parser ran. The
// library reports the header and then each instruction through the two callbacks.
bool SpirvModule::ParseWithSpirvTools(SpirvParsedWords* parsed, std::string* error) {
    spv_context context = spvContextCreate(env_);
    // The callbacks go to a C interface and so can capture nothing; the output reaches them as
    // user_data.
    auto on_header = [](void* user_data, spv_endianness_t, uint32_t, uint32_t, uint32_t,
                        uint32_t id_bound, uint32_t) -> spv_result_t {
        static_cast<SpirvParsedWords*>(user_data)->id_bound = id_bound;
        return SPV_SUCCESS;
    };
    auto on_instruction = [](void* user_data,
                             const spv_parsed_instruction_t* instruction) -> spv_result_t {
        auto* out = static_cast<SpirvParsedWords*>(user_data);
        SpirvInstruction& inst = out->instructions->emplace_back();
        inst.opcode_ = static_cast<spv::Op>(instruction->opcode);
        inst.type_id_ = instruction->type_id;
        inst.result_id_ = instruction->result_id;
        inst.index_ = static_cast<uint32_t>(out->instructions->size() - 1);
        // The words are the module's own, in order: the instruction starts after those before.
        inst.num_words_ = instruction->num_words;
        // The first instruction starts after the 5 header words, each later one at the previous
        // start plus the previous length: starts 5, 7, 11 for lengths 2 and 4.
        out->word_offsets->push_back(
            out->word_offsets->empty()
                ? 5u
                : out->word_offsets->back() + (*out->instructions)[inst.index_ - 1].num_words_);
        inst.num_operands_ = instruction->num_operands;
        for (uint16_t i = 0; i < instruction->num_operands; ++i) {
            const spv_parsed_operand_t& operand = instruction->operands[i];
            out->operands->push_back(SpirvOperand{operand.type, operand.offset, operand.num_words});
        }
        // The result type id and the result id lead the operand list when present.
        inst.first_in_operand_ =
            (instruction->type_id != 0 ? 1u : 0u) + (instruction->result_id != 0 ? 1u : 0u);
        return SPV_SUCCESS;
    };
    spv_diagnostic diagnostic = nullptr;
    const spv_result_t result = spvBinaryParse(context, parsed, words_.data(), words_.size(),
                                               on_header, on_instruction, &diagnostic);
    // The library may fail without giving a diagnostic, hence the fixed text. The message is
    // copied into error before the diagnostic that owns it is destroyed.
    if (result != SPV_SUCCESS && error != nullptr) {
        *error = diagnostic != nullptr && diagnostic->error != nullptr
                     ? diagnostic->error
                     : "the SPIR-V binary could not be parsed";
    }
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return result == SPV_SUCCESS;
}

// One pass in module order. function and block say where the pass stands: with no function, an
// instruction goes to a module section; inside one, it must be a parameter, a label, the end, or
// belong to the open block. Definitions and uses are gathered along the way, and decorations are
// expanded last.
bool SpirvModule::Layout(std::string* error) {
    // Returns false so that a caller can report and leave in one statement.
    auto fail = [error](const SpirvInstruction& inst, const char* what) {
        if (error != nullptr) {
            std::ostringstream out;
            out << "instruction " << inst.index() << " (opcode "
                << static_cast<uint32_t>(inst.opcode()) << ") " << what;
            *error = out.str();
        }
        return false;
    };
    // Sizes the tables by instruction count, so that a wild id bound costs no memory.
    const size_t dense_limit = std::min<size_t>(id_bound_, 8 * all_.size() + 64);
    // With 10 instructions and a declared bound of 1,000,000 the limit is min(1000000, 8 * 10 +
    // 64) = 144.
    defs_.SetDenseLimit(dense_limit);
    use_counts_.SetDenseLimit(dense_limit);
    blocks_.SetDenseLimit(dense_limit);
    // Indexed by instruction position; entries stay null for whatever lies outside every block.
    block_of_.assign(all_.size(), nullptr);
    // Reserving one slot per label keeps the blocks from moving. Pointers to them are handed to
    // the function, blocks_ and block_of_ while more are still being added.
    blocks_storage_.reserve(static_cast<size_t>(
        std::count_if(all_.begin(), all_.end(), [](const SpirvInstruction* inst) {
            return inst->opcode() == spv::Op::OpLabel;
        })));
    // Sized for every instruction at once and cut to what the blocks hold at the end: the
    // blocks' runs never move.
    block_instructions_.resize(all_.size());
    size_t block_instructions_end = 0;
    SpirvFunction* function = nullptr;
    SpirvBlock* block = nullptr;
    size_t block_begin = 0;
    for (const SpirvInstruction* inst : all_) {
        // Should an id be defined twice, the later definition replaces the earlier.
        if (inst->result_id() != 0) {
            defs_[inst->result_id()] = inst;
        }
        // Counts each occurrence, so an addition of a value to itself adds two. It runs before the
        // line instructions are skipped, so their ids count as well.
        for (const SpirvOperand& operand : inst->operands()) {
            if (SpirvInstruction::IsIdUse(operand.type)) {
                ++use_counts_[inst->words()[operand.offset]];
            }
        }
        const spv::Op op = inst->opcode();
        if (op == spv::Op::OpLine || op == spv::Op::OpNoLine) {
            continue;  // Kept only in the module order list.
        }
        // Inside a function every path ends in continue or a failure, so nothing from a function
        // body reaches the section lists further down.
        if (function != nullptr) {
            switch (op) {
                case spv::Op::OpFunctionParameter:
                    if (block != nullptr) {
                        return fail(*inst, "is a parameter after the first block");
                    }
                    function->parameters.push_back(inst);
                    continue;
                // The label opens the block but is not part of block->instructions; block_of_
                // still maps it to its block.
                case spv::Op::OpLabel: {
                    block = &blocks_storage_.emplace_back();
                    block->label = inst;
                    block_begin = block_instructions_end;
                    blocks_[inst->result_id()] = block;
                    block_of_[inst->index()] = block;
                    function->blocks.push_back(block);
                    continue;
                }
                // Clearing both pointers sends the next instruction back to the module-level
                // switch.
                case spv::Op::OpFunctionEnd:
                    function->end = inst;
                    function = nullptr;
                    block = nullptr;
                    continue;
                default:
                    break;
            }
            if (block == nullptr) {
                return fail(*inst, "is outside every block");
            }
            // The block's instructions so far: the run from its first one to this one.
            block_instructions_[block_instructions_end++] = inst;
            // The view is widened with each instruction. It can be one contiguous run because a
            // block's instructions are appended without any other block's in between.
            block->instructions = {block_instructions_.data() + block_begin,
                                   block_instructions_end - block_begin};
            block_of_[inst->index()] = block;
            switch (op) {
                case spv::Op::OpSelectionMerge:
                    block->merge_instruction = inst;
                    block->merge_block = inst->GetSingleWordInOperand(0);
                    break;
                // A loop's merge block comes first and its continue target second; a selection has
                // only the merge block.
                case spv::Op::OpLoopMerge:
                    block->merge_instruction = inst;
                    block->merge_block = inst->GetSingleWordInOperand(0);
                    block->continue_target = inst->GetSingleWordInOperand(1);
                    break;
                case spv::Op::OpBranch:
                    block->successors.push_back(inst->GetSingleWordInOperand(0));
                    break;
                // In operand 0 is the condition, so successors holds the true target at 0 and the
                // false target at 1.
                case spv::Op::OpBranchConditional:
                    block->successors.reserve(2);
                    block->successors.push_back(inst->GetSingleWordInOperand(1));
                    block->successors.push_back(inst->GetSingleWordInOperand(2));
                    break;
                // The max() keeps the subtraction from wrapping when operands are missing. A
                // switch with two cases has 6 in operands, giving 1 + (6 - 2) / 2 = 3 successors.
                case spv::Op::OpSwitch:
                    // Selector, default, then (literal, label) pairs.
                    block->successors.reserve(
                        1 + (std::max<uint32_t>(inst->NumInOperands(), 2) - 2) / 2);
                    block->successors.push_back(inst->GetSingleWordInOperand(1));
                    // Index 3 is the label of the first pair. A literal is one operand even when
                    // it is two words wide, so a step of 2 goes from label to label.
                    for (uint32_t i = 3; i < inst->NumInOperands(); i += 2) {
                        block->successors.push_back(inst->GetSingleWordInOperand(i));
                    }
                    break;
                // Other instructions add no successors, so a block ending in a return or a kill
                // has an empty list.
                default:
                    break;
            }
            continue;
        }
        // Sorts module-level instructions into lists by opcode alone, keeping module order within
        // each list; their order relative to other sections is not checked.
        switch (op) {
            case spv::Op::OpCapability:
                capabilities_.push_back(inst);
                break;
            case spv::Op::OpExtension:
                extensions_.push_back(inst);
                break;
            case spv::Op::OpExtInstImport:
                ext_inst_imports_.push_back(inst);
                break;
            case spv::Op::OpMemoryModel:
                memory_model_.push_back(inst);
                break;
            case spv::Op::OpEntryPoint:
                entry_points_.push_back(inst);
                break;
            case spv::Op::OpExecutionMode:
            case spv::Op::OpExecutionModeId:
                execution_modes_.push_back(inst);
                break;
            case spv::Op::OpString:
            case spv::Op::OpSourceExtension:
            case spv::Op::OpSource:
            case spv::Op::OpSourceContinued:
            case spv::Op::OpName:
            case spv::Op::OpMemberName:
            case spv::Op::OpModuleProcessed:
                debugs_.push_back(inst);
                break;
            case spv::Op::OpDecorate:
            case spv::Op::OpMemberDecorate:
            case spv::Op::OpDecorationGroup:
            case spv::Op::OpGroupDecorate:
            case spv::Op::OpGroupMemberDecorate:
            case spv::Op::OpDecorateId:
            case spv::Op::OpDecorateString:
            case spv::Op::OpMemberDecorateString:
                annotations_.push_back(inst);
                break;
            // The function lives on the heap, so the raw pointers in function and function_by_id_
            // stay good while functions_ grows. The definition itself lies in no block.
            case spv::Op::OpFunction: {
                auto new_function = std::make_unique<SpirvFunction>();
                new_function->definition = inst;
                function = new_function.get();
                function_by_id_[inst->result_id()] = function;
                functions_.push_back(std::move(new_function));
                break;
            }
            case spv::Op::OpLabel:
            case spv::Op::OpFunctionParameter:
            case spv::Op::OpFunctionEnd:
                return fail(*inst, "is outside every function");
            // Takes whatever no case above names: types, constants, global variables and the like.
            default:
                types_values_.push_back(inst);
                break;
        }
    }
    if (function != nullptr) {
        return fail(*function->definition, "starts a function that has no OpFunctionEnd");
    }
    // Shrinking does not reallocate, so the runs the blocks point at remain valid.
    block_instructions_.resize(block_instructions_end);
    // Needs the complete annotations_ list, hence after the pass.
    ExpandDecorations();
    return true;
}

// Files each decoration under the id it applies to, so a later lookup need not know about groups:
// a group's decorations are copied to each of its targets.
void SpirvModule::ExpandDecorations() {
    for (const SpirvInstruction* inst : annotations_) {
        // Returns everything from the given in operand to the instruction's end as raw words, or
        // nothing if there is no such operand. For a Location of 3 on an id, operand_words(2) is
        // {3}; strings stay packed.
        auto operand_words = [inst](uint32_t first_in_operand) {
            std::vector<uint32_t> words;
            if (first_in_operand < inst->NumInOperands()) {
                words.assign(inst->words().begin() + inst->InOperand(first_in_operand).offset,
                             inst->words().end());
            }
            return words;
        };
        switch (inst->opcode()) {
            case spv::Op::OpDecorate:
            case spv::Op::OpDecorateId:
            case spv::Op::OpDecorateString:
                decorations_[inst->GetSingleWordInOperand(0)].push_back(
                    SpirvDecoration{inst, SpirvDecoration::kNoMember,
                                    static_cast<spv::Decoration>(inst->GetSingleWordInOperand(1)),
                                    operand_words(2)});
                break;
            case spv::Op::OpMemberDecorate:
            case spv::Op::OpMemberDecorateString:
                decorations_[inst->GetSingleWordInOperand(0)].push_back(
                    SpirvDecoration{inst, inst->GetSingleWordInOperand(1),
                                    static_cast<spv::Decoration>(inst->GetSingleWordInOperand(2)),
                                    operand_words(3)});
                break;
            case spv::Op::OpGroupDecorate: {
                // A group's own decorations all precede its uses (SPIR-V 2.4, logical layout).
                const std::vector<SpirvDecoration> group =
                    decorations_[inst->GetSingleWordInOperand(0)];
                // Works from a copy of the group's list, so adding to the map or to a target's
                // list cannot disturb what is being read. The copies still point at the
                // instruction that decorated the group.
                for (uint32_t i = 1; i < inst->NumInOperands(); ++i) {
                    auto& target = decorations_[inst->GetSingleWordInOperand(i)];
                    target.insert(target.end(), group.begin(), group.end());
                }
                break;
            }
            case spv::Op::OpGroupMemberDecorate: {
                const std::vector<SpirvDecoration> group =
                    decorations_[inst->GetSingleWordInOperand(0)];
                // In operands after the group come as target and member; testing i + 1 keeps a
                // target without its member from being used.
                for (uint32_t i = 1; i + 1 < inst->NumInOperands(); i += 2) {
                    auto& target = decorations_[inst->GetSingleWordInOperand(i)];
                    // Taken by value, because the member index is changed for each target while
                    // the group's own entries must stay as they are.
                    for (SpirvDecoration decoration : group) {
                        decoration.member = inst->GetSingleWordInOperand(i + 1);
                        target.push_back(std::move(decoration));
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

const SpirvInstruction* SpirvModule::GetDef(uint32_t id) const {
    return defs_.Get(id);
}

// Counts operand occurrences, not distinct users; names, decorations and entry point interfaces
// are included.
uint32_t SpirvModule::NumUses(uint32_t id) const {
    return use_counts_.Get(id);
}

const SpirvBlock* SpirvModule::BlockOf(const SpirvInstruction* inst) const {
    // Instructions added after the build (index past all_) lie outside every block.
    const uint32_t index = inst->index();
    return index < block_of_.size() && all_[index] == inst ? block_of_[index] : nullptr;
}

const SpirvBlock* SpirvModule::GetBlock(uint32_t id) const {
    return blocks_.Get(id);
}

const SpirvFunction* SpirvModule::GetFunction(uint32_t id) const {
    auto it = function_by_id_.find(id);
    return it == function_by_id_.end() ? nullptr : it->second;
}

// Accepts specialization constants too, unlike GetScalarConstantBits, so a result here does not
// mean that the value is fixed.
const SpirvInstruction* SpirvModule::GetConstant(uint32_t id) const {
    const SpirvInstruction* inst = GetDef(id);
    if (inst == nullptr) {
        return nullptr;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstantTrue:
        case spv::Op::OpConstantFalse:
        case spv::Op::OpConstant:
        case spv::Op::OpConstantComposite:
        case spv::Op::OpConstantNull:
        case spv::Op::OpSpecConstantTrue:
        case spv::Op::OpSpecConstantFalse:
        case spv::Op::OpSpecConstant:
        case spv::Op::OpSpecConstantComposite:
        case spv::Op::OpSpecConstantOp:
            return inst;
        default:
            return nullptr;
    }
}

// Gives the literal's raw bits with no conversion: a 32-bit float 1.0 comes back as 0x3F800000,
// and the caller must know the type. Specialization constants give nullopt, since specialization
// can change their value.
std::optional<uint64_t> SpirvModule::GetScalarConstantBits(uint32_t id) const {
    const SpirvInstruction* inst = GetDef(id);
    if (inst == nullptr) {
        return std::nullopt;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstantTrue:
            return 1;
        case spv::Op::OpConstantFalse:
            return 0;
        case spv::Op::OpConstant: {
            if (inst->NumInOperands() == 0) {
                return std::nullopt;  // Only unvalidated words get here.
            }
            const SpirvOperand& value = inst->InOperand(0);
            uint64_t bits = inst->words()[value.offset];
            // The low-order word comes first: the words 1 and 2 give 0x0000000200000001.
            if (value.num_words > 1) {
                bits |= uint64_t{inst->words()[value.offset + 1u]} << 32;
            }
            return bits;
        }
        // A null is all zero bits, but only a scalar type can be answered with one number; a null
        // vector, struct or pointer gives nullopt.
        case spv::Op::OpConstantNull: {
            const SpirvInstruction* type = GetDef(inst->type_id());
            if (type != nullptr &&
                (type->opcode() == spv::Op::OpTypeInt || type->opcode() == spv::Op::OpTypeFloat ||
                 type->opcode() == spv::Op::OpTypeBool)) {
                return 0;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Returns the id of the pointer type for this pair, declaring a new one if the module has none.
// Asking again for the same pair gives the same id. Adding one changes types_values_, so it must
// not be called while iterating over that list.
uint32_t SpirvModule::FindOrAddPointerType(uint32_t pointee, spv::StorageClass storage_class) {
    const auto sc = static_cast<uint32_t>(storage_class);
    // Storage class in the high 32 bits, type id in the low 32: storage class 7 and type 5 make
    // 0x0000000700000005, so distinct pairs cannot collide.
    auto key = [](uint32_t storage, uint32_t type) { return uint64_t{storage} << 32 | type; };
    // The map is filled from the module once, on the first call; types added later enter it below,
    // so no second scan is needed.
    if (!pointer_types_made_) {
        pointer_types_made_ = true;
        for (const SpirvInstruction* inst : types_values_) {
            if (inst->opcode() == spv::Op::OpTypePointer) {
                // emplace keeps the first declaration of a pair.
                pointer_types_.emplace(
                    key(inst->GetSingleWordInOperand(0), inst->GetSingleWordInOperand(1)),
                    inst->result_id());
            }
        }
    }
    if (auto it = pointer_types_.find(key(sc, pointee)); it != pointer_types_.end()) {
        return it->second;
    }
    // Builds the instruction as a parser would have: first word length 4 and opcode, then the new
    // id, the storage class and the pointee, with operands at offsets 1, 2 and 3. The object owns
    // its words and operands, as module->words_ is not extended.
    auto added = std::make_unique<AddedPointerType>(AddedPointerType{
        {},
        {(4u << 16) | static_cast<uint32_t>(spv::Op::OpTypePointer), id_bound_, sc, pointee},
        {SpirvOperand{SPV_OPERAND_TYPE_RESULT_ID, 1, 1},
         SpirvOperand{SPV_OPERAND_TYPE_STORAGE_CLASS, 2, 1},
         SpirvOperand{SPV_OPERAND_TYPE_ID, 3, 1}}});
    SpirvInstruction* inst = &added->inst;
    // The old bound is by definition above every id in use, so it serves as the new id; raising it
    // keeps the next one distinct.
    const uint32_t id = id_bound_++;
    inst->opcode_ = spv::Op::OpTypePointer;
    inst->result_id_ = id;
    // Continues the numbering past all_, which is how BlockOf and Text recognise an instruction
    // that was not in the parsed words.
    inst->index_ = static_cast<uint32_t>(all_.size() + added_.size());
    // Points into the heap object, which stays put when its owning pointer is moved into added_ at
    // the end.
    inst->words_ = added->words;
    inst->num_words_ = 4;
    inst->operands_ = added->operands;
    inst->num_operands_ = 3;
    inst->first_in_operand_ = 1;
    // A type is declared after the types it names: place it right after the pointee.
    auto position = types_values_.end();
    // If the pointee has no definition, or one that is not in types_values_, the new type goes to
    // the end of the list.
    if (const SpirvInstruction* def = GetDef(pointee)) {
        auto found = std::find(types_values_.begin(), types_values_.end(), def);
        if (found != types_values_.end()) {
            position = found + 1;
        }
    }
    types_values_.insert(position, inst);
    pointer_types_.emplace(key(sc, pointee), id);
    // Keeps GetDef and NumUses right for the new instruction, which the Layout pass never saw.
    defs_[id] = inst;
    ++use_counts_[pointee];
    added_.push_back(std::move(added));
    return id;
}

// Returns a copy with group decorations already expanded; an id without decorations gives an empty
// list.
std::vector<SpirvDecoration> SpirvModule::GetDecorations(uint32_t id) const {
    auto it = decorations_.find(id);
    return it == decorations_.end() ? std::vector<SpirvDecoration>{} : it->second;
}

// Disassembles the whole module on the first call and serves later calls from the stored lines, so
// the cost is paid once and only if text is wanted.
std::string SpirvModule::Text(const SpirvInstruction* inst) const {
    if (!text_made_) {
        // Set before the attempt, so a failed disassembly is not tried again on each call.
        text_made_ = true;
        spv_context context = spvContextCreate(env_);
        spv_text text = nullptr;
        spv_diagnostic diagnostic = nullptr;
        // Without the friendly-names option ids print raw ("%5"), as `spirv-dis --raw-id`.
        if (spvBinaryToText(context, words_.data(), words_.size(),
                            SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text,
                            &diagnostic) == SPV_SUCCESS) {
            std::string all(text->str, text->length);
            size_t start = 0;
            while (start < all.size()) {
                // A last line without a newline runs to the end of the text.
                size_t end = all.find('\n', start);
                if (end == std::string::npos) {
                    end = all.size();
                }
                text_lines_.push_back(all.substr(start, end - start));
                start = end + 1;
            }
        }
        spvTextDestroy(text);
        spvDiagnosticDestroy(diagnostic);
        spvContextDestroy(context);
        // Lines are looked up by instruction index, which works only if line i belongs to
        // instruction i; a differing count makes the whole list unusable.
        if (text_lines_.size() != all_.size()) {
            text_lines_.clear();  // Not one line per instruction: use the fallback below.
        }
    }
    // Fails for pointer types added after the build, as their index is at least all_.size(), and
    // for all instructions when the list is empty.
    if (inst->index() < text_lines_.size()) {
        return text_lines_[inst->index()];
    }
    // Prints the opcode number and the raw words after the first: an added pointer type with id
    // 50, storage class 7 and pointee 5 reads "opcode 32 50 7 5".
    std::ostringstream out;
    out << "opcode " << static_cast<uint32_t>(inst->opcode());
    for (size_t i = 1; i < inst->words().size(); ++i) {
        out << " " << inst->words()[i];
    }
    return out.str();
}

}  // namespace lumo::spirv::reader::ast_parser
