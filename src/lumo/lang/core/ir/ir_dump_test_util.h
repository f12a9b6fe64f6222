// A test-only text dump of core IR, so that tests compare a built module with expected text.
#ifndef SRC_LUMO_LANG_CORE_IR_IR_DUMP_TEST_UTIL_H_
#define SRC_LUMO_LANG_CORE_IR_IR_DUMP_TEST_UTIL_H_

#include <string>

#include "lumo/lang/core/ir/forward.h"

namespace lumo::core::ir {

/// Dumps @p module: the root block under "root:", then each function of the function list.
///
/// One line per instruction: "#<id> <kind> <operands> -> <results>", indented two spaces per
/// nesting level; blocks owned by a control instruction follow it, each under a label ("true:",
/// "false:", "initializer:", "body:", "continuing:", "case <selectors>:") with its parameters,
/// and "<empty>" for an empty block. Operands are comma-separated: named values print as
/// "%<name>", unnamed instruction results as "%<id>" (or "%<id>.<n>" for the n-th result of an
/// instruction with several), parameters without a name as "%param<index>" or "%block_param",
/// functions as "@<name>" (or "@fn<index in the function list>"), constants as their value
/// ("1i", "2u", "1.5f", "0.5h", "true", "vec2<f32>(1.0f, 2.0f)") and null operands (such as an
/// absent initializer) as "null". Results print
/// as "<value>:<type>". Extra fields follow the kind in brackets, e.g. "binary[+]",
/// "swizzle[0, 2]", "var[@binding(0, 1)]", "override[@id(7)]".
std::string Dump(Module& module);

/// Dumps the instructions of @p block and of its nested blocks, at nesting level 0.
std::string Dump(Module& module, const Block* block);

/// Dumps one instruction and its nested blocks.
std::string Dump(Module& module, const Instruction* inst);

/// @returns the operand spelling of @p value as Dump() prints it.
std::string NameOf(Module& module, const Value* value);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_IR_DUMP_TEST_UTIL_H_
