// lumo::spirv::writer::Function: one SPIR-V function under construction, and the block order it is
// emitted in.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/lang/spirv/writer/common/word_chunks.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

/// A function: its OpFunction, its parameters, its function-scope variables and its basic blocks.
/// Block 0 is the entry block; it holds no OpLabel (its label is `label_id`). Every other block
/// starts with its own OpLabel, and every block ends in a terminator.
class Function {
  public:
    /// A function with an OpFunction of opcode 0, no operands and label id 0.
    Function();
    /// A function declared by @p declaration whose entry block has the label @p label_id.
    Function(Instruction declaration, uint32_t label_id, InstructionList params);
    Function(const Function&);
    Function(Function&&) noexcept;
    Function& operator=(const Function&);
    Function& operator=(Function&&) noexcept;
    ~Function();

    /// Adds an empty block for @p label_id (a later block of the same id replaces the mapping).
    /// @returns its index; the current block is unchanged.
    uint32_t AddBlock(uint32_t label_id);

    /// Makes block @p index the one Push() appends to.
    void SetCurrentBlock(uint32_t index) {
        if (index != current_block_) {
            current_block_ = index;
            // The next record of this block starts a run of its own.
            open_run_ = kNoRun;
        }
    }

    /// Appends an instruction to the current block. @p opcode must fit in 16 bits, as SPIR-V
    /// encodes it.
    void Push(uint32_t opcode, const OperandList& operands) {
        PushWords(opcode, operands.data(), operands.size());
    }
    /// Push() of an instruction whose operands are all words: they go straight into its record,
    /// without an operand list built and copied first.
    void Push(uint32_t opcode, std::initializer_list<uint32_t> words) {
        PushWords(opcode, words.begin(), words.size());
    }

    /// Makes room for @p count block instructions of a typical length (a few operands) and the
    /// blocks they typically fill, so that pushing that many seldom grows the block list.
    void ReserveInstructions(size_t count);

    /// Appends a function-scope OpVariable with @p operands (words only, fewer than 65535).
    void PushVar(const OperandList& operands);

    /// Calls @p callback on every instruction in emission order: OpFunction, the parameters, the
    /// entry OpLabel, the variables, then the blocks in a depth-first order from the entry block
    /// (true branch before false branch, a switch's default before its cases, a construct's body
    /// before its continue target before its merge block), then OpFunctionEnd. A branch to an
    /// unknown label, a block ending in a non-terminator or an unreachable block is an internal
    /// compiler error.
    void Iterate(const std::function<void(const InstructionView&)>& callback) const;

    /// Iterate() with the callback called directly (the binary writer's path: no call through a
    /// std::function for each instruction).
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        VisitInOrder(callback, [&](const Run& run) {
            VisitRecords(records_.At(run.start), RunWords(run), callback);
        });
    }

    /// ForEach() that frees the block instructions as it goes: the memory of their records is
    /// handed back as soon as every instruction kept in it was visited, so that encoding a large
    /// function does not hold both its records and its words. Afterwards the function has no
    /// blocks (its declaration, parameters and variables are kept).
    template <typename VISIT>
    void ForEachReleasing(VISIT&& callback) {
        EncodeReleasing(callback, [&callback](const uint32_t* words, size_t count) {
            VisitRecords(words, count, callback);
        });
    }

    /// ForEachReleasing() for an encoder: @p callback gets the instructions kept apart (the
    /// declaration, the parameters, the labels, the variables, OpFunctionEnd) and @p words each
    /// stretch of block instructions already in their SPIR-V encoding, as (words, count), in
    /// emission order. A function holding an instruction too long to encode (65536 words or more)
    /// yields every block instruction to @p callback instead.
    template <typename VISIT, typename WORDS>
    void EncodeReleasing(VISIT&& callback, WORDS&& words) {
        const bool release = records_.ChunkCount() > 1;
        VisitInOrder(callback, [&](const Run& run) {
            const uint32_t* first = records_.At(run.start);
            if (has_long_records_) {
                VisitRecords(first, RunWords(run), callback);
            } else {
                words(first, size_t{RunWords(run)});
            }
            // One chunk goes after its last word whatever the order: no count to keep.
            if (release) {
                records_.ReleaseWords(run.start, RunWords(run));
            }
        });
        records_.Clear();
        blocks_.clear();
        blocks_.shrink_to_fit();
        runs_.clear();
        runs_.shrink_to_fit();
        block_words_ = 0;
        current_block_ = 0;
        open_run_ = kNoRun;
    }

    /// @returns the words of memory held for the block instructions' records.
    size_t AllocatedRecordWords() const { return records_.AllocatedWords(); }

    /// @returns the words of every instruction Iterate() yields.
    uint32_t WordLength() const;

    Instruction declaration;
    uint32_t label_id = 0;
    InstructionList params;

  private:
    static constexpr uint32_t kNoInstruction = WordChunks::kNoPosition;
    static constexpr uint32_t kNoRun = ~0u;
    /// The operand count below which a record is the instruction's SPIR-V encoding; a longer one
    /// has 0 for its word count and its operand count in a word of its own.
    static constexpr uint32_t kLongOperandCount = 0xffff;
    static constexpr uint32_t kOpLabel = 248;
    static constexpr uint32_t kOpFunctionEnd = 56;

    /// Records of one block that follow each other in one chunk of `records_`: its words are a
    /// stretch of the SPIR-V encoding, copied out in one piece.
    struct Run {
        uint32_t start = kNoInstruction;
        /// The run's words; in a block's first run, kStartsWithLabel too (RunWords() masks it).
        uint32_t words = 0;
    };
    /// A run of a block after its first: which block's, and the run.
    struct LaterRun {
        uint32_t block = 0;
        Run run;
    };
    /// In the words of a block's first run: the block's first instruction is its own OpLabel,
    /// which is then yielded from `label_id` instead of kept as a record (three words a block).
    /// No run reaches it: a record is shorter (PushUncommon()).
    static constexpr uint32_t kStartsWithLabel = 1u << 31;
    /// @returns the words of @p run.
    static uint32_t RunWords(const Run& run) { return run.words & ~kStartsWithLabel; }

    /// A block: its label, its first run of records (its later runs are in `runs_`, gathered for
    /// each block when the blocks are walked: LaterRuns) and the lengths of its last two records.
    /// Sixteen bytes, as a large function has hundreds of thousands: no positions of records.
    struct Block {
        uint32_t label_id = 0;
        /// Most blocks are filled in one run: no list of runs to allocate for them.
        Run first_run;
        /// The words of the block's last record (the low half; 0 before its first) and of the
        /// record before it (the high half; 0 when there is none), which the block order reads:
        /// they end its last run, one after the other. kUnknownTail in a half for a record too
        /// long to say, or one before the last that is elsewhere (another run): the block order
        /// then walks the block's runs.
        uint32_t tail = 0;
        bool StartsWithLabel() const { return (first_run.words & kStartsWithLabel) != 0; }
    };
    static constexpr uint32_t kUnknownTail = 0xffff;
    /// A reference to a block's first run, where a run is named by its index in `runs_`.
    static constexpr uint32_t kFirstRun = ~1u;

    /// The indices in `runs_` of each block's later runs, in order, gathered for a walk of the
    /// blocks; nothing to gather in a function whose every block is one run.
    class LaterRuns {
      public:
        LaterRuns(const std::vector<LaterRun>& runs, size_t block_count);
        /// @returns the first of @p block's indices, and one past its last.
        std::pair<const uint32_t*, const uint32_t*> Of(uint32_t block) const {
            if (offsets_.empty()) {
                return {nullptr, nullptr};
            }
            return {indices_.data() + offsets_[block], indices_.data() + offsets_[block + 1]};
        }

      private:
        /// One more than the blocks: where each block's indices start.
        std::vector<uint32_t> offsets_;
        std::vector<uint32_t> indices_;
    };
    /// @returns the records of the terminator of block @p index (its last record) in @p last and
    /// of the instruction before it in @p before_last, each null when the block has no such
    /// record.
    void LastRecords(uint32_t index,
                     const LaterRuns& later,
                     const uint32_t** last,
                     const uint32_t** before_last) const {
        const Block& block = blocks_[index];
        const uint32_t last_words = block.tail & 0xffff;
        const uint32_t before_last_words = block.tail >> 16;
        if (last_words == 0) {
            *last = nullptr;
            *before_last = nullptr;
        } else if (last_words != kUnknownTail && before_last_words != kUnknownTail) {
            // The two records end the block's last run.
            const auto [begin, end] = later.Of(index);
            const Run& run = end != begin ? runs_[*(end - 1)].run : block.first_run;
            *last = records_.At(run.start) + RunWords(run) - last_words;
            *before_last = before_last_words != 0 ? *last - before_last_words : nullptr;
        } else {
            WalkLastRecords(index, later, last, before_last);
        }
    }
    /// LastRecords() of a block whose tail does not say: walks its records.
    void WalkLastRecords(uint32_t index,
                         const LaterRuns& later,
                         const uint32_t** last,
                         const uint32_t** before_last) const;

    /// Appends the instruction @p opcode with the @p count operand words at @p operands.
    void PushWords(uint32_t opcode, const uint32_t* operands, size_t count) {
        LUMO_ASSERT(opcode <= 0xffff);
        if (opcode == kOpLabel || count >= kLongOperandCount) {
            PushUncommon(opcode, operands, count);
            return;
        }
        const uint32_t length = static_cast<uint32_t>(count) + 1;
        uint32_t* record = AppendRecord(length);
        record[0] = opcode | (length << 16);
        CopyWords(record + 1, operands, count);
    }
    /// PushWords() of an OpLabel, which may be the block's own, or of a long instruction.
    void PushUncommon(uint32_t opcode, const uint32_t* operands, size_t count);
    /// Appends a record of @p length words to the current block. @returns where its words go.
    uint32_t* AppendRecord(uint32_t length) {
        LUMO_ASSERT(current_block_ < blocks_.size());
        uint32_t* record = nullptr;
        const uint32_t position = records_.Append(length, &record);
        Block& block = blocks_[current_block_];
        // A record right after the last of the block's open run lengthens it, unless it starts a
        // chunk (offset 0): the end of a run that filled its chunk is the next chunk's first
        // position.
        uint32_t before_last = 0;
        if (position == open_end_ && open_run_ != kNoRun &&
            (position & (WordChunks::kChunkWords - 1)) != 0) {
            Run& run = open_run_ == kFirstRun ? block.first_run : runs_[open_run_].run;
            run.words += length;
            before_last = block.tail & 0xffff;
        } else {
            before_last = block.first_run.start == kNoInstruction ? 0 : kUnknownTail;
            StartRun(block, position, length);
        }
        block.tail = (before_last << 16) | std::min(length, kUnknownTail);
        open_end_ = position + length;
        block_words_ += length;
        return record;
    }
    /// Starts a run of @p block (the current block) at the record at @p position, of @p length
    /// words.
    void StartRun(Block& block, uint32_t position, uint32_t length);

    /// @returns the instruction of @p record.
    static InstructionView RecordView(const uint32_t* record) {
        const uint32_t header = record[0];
        const uint32_t length = header >> 16;
        if (length == 0) {
            return InstructionView(header & 0xffff, record + 2, record[1]);
        }
        return InstructionView(header & 0xffff, record + 1, length - 1);
    }
    /// @returns the words of the record @p record.
    static uint32_t RecordWords(const uint32_t* record) {
        const uint32_t length = record[0] >> 16;
        return length != 0 ? length : record[1] + 2;
    }
    /// Calls @p callback on each instruction of the @p count words of records at @p records.
    template <typename VISIT>
    static void VisitRecords(const uint32_t* records, size_t count, VISIT& callback) {
        const uint32_t* end = records + count;
        for (const uint32_t* record = records; record != end; record += RecordWords(record)) {
            callback(RecordView(record));
        }
    }

    /// Calls @p callback on every instruction kept apart and @p run on each run of block
    /// instructions, in emission order.
    template <typename VISIT, typename RUN>
    void VisitInOrder(VISIT& callback, RUN&& run) const {
        callback(declaration);
        for (const Instruction& param : params) {
            callback(param);
        }
        callback(InstructionView(kOpLabel, &label_id, 1));
        for (size_t i = 0; i < variable_words_.size();) {
            const uint32_t header = variable_words_[i];
            callback(InstructionView(header & 0xffff, &variable_words_[i + 1], (header >> 16) - 1));
            i += header >> 16;
        }
        const LaterRuns later(runs_, blocks_.size());
        for (uint32_t index : BlockOrder(later)) {
            if (blocks_[index].StartsWithLabel()) {
                callback(InstructionView(kOpLabel, &blocks_[index].label_id, 1));
            }
            const Run& first = blocks_[index].first_run;
            if (first.start != kNoInstruction) {
                run(first);
                const auto [begin, end] = later.Of(index);
                for (const uint32_t* r = begin; r != end; r++) {
                    run(runs_[*r].run);
                }
            }
        }
        callback(InstructionView(kOpFunctionEnd, nullptr, 0));
    }

    // The instructions of every block as records in `records_`, in the order they were pushed
    // (the printer fills several blocks at once): a record is the instruction's SPIR-V words (its
    // word count and opcode, then its operands), or for an instruction too long for a 16-bit word
    // count, the opcode with a count of 0, the operand count, then the operands. A block's records
    // pushed one after another form a run, which encoding copies whole; a block filled in several
    // stretches has several runs. No list per block and no object per instruction: a large
    // function's records take its SPIR-V words, in chunks of huge pages that are written in place
    // and never copied.
    WordChunks records_;
    /// Plain heap memory: at 16 bytes a block the list takes a few megabytes at most, which whole
    /// huge pages would round up.
    std::vector<Block> blocks_;
    /// The function-scope variables in their SPIR-V encoding, one after another: a large function
    /// has tens of thousands, which as an Instruction each took 40 bytes and an array grown by
    /// doubling.
    std::vector<uint32_t> variable_words_;
    /// The runs of the blocks filled in several stretches, but for their first, in the order they
    /// were started.
    std::vector<LaterRun> runs_;
    /// The SPIR-V words of the block instructions (opcode words included).
    size_t block_words_ = 0;
    uint32_t current_block_ = 0;
    /// The run the current block's next record lengthens if it follows its last record, and the
    /// position just past that record; kNoRun after the current block changes.
    uint32_t open_run_ = kNoRun;
    uint32_t open_end_ = kNoInstruction;
    /// Set once an instruction too long to encode was pushed.
    bool has_long_records_ = false;

    /// Block indices, inline for a typical function's count.
    using BlockList = Vector<uint32_t, 32>;
    /// @returns the indices of the blocks in the order Iterate() emits them.
    BlockList BlockOrder(const LaterRuns& later) const;
};

/// @returns true for OpBranch, OpBranchConditional and OpSwitch.
bool IsBranchTerminator(uint32_t opcode);

/// @returns true for the terminators that leave the function or the invocation.
bool IsFunctionTerminator(uint32_t opcode);

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_FUNCTION_H_
