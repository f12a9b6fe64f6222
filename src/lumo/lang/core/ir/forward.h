// Forward declarations of the core IR classes, for headers that only name them.
#ifndef SRC_LUMO_LANG_CORE_IR_FORWARD_H_
#define SRC_LUMO_LANG_CORE_IR_FORWARD_H_

#include <cstdint>

namespace lumo::core::ir {

/// The id of an instruction: unique within its module, in creation order.
using Id = uint32_t;

class Access;
class Binary;
class Bitcast;
class Block;
class BlockParam;
class BreakIf;
class BuiltinCall;
class Builder;
class Call;
class CloneContext;
class ConstExprIf;
class Constant;
class Construct;
class Continue;
class ControlInstruction;
class Convert;
class CoreBinary;
class CoreBuiltinCall;
class CoreUnary;
class Discard;
class Exit;
class ExitIf;
class ExitLoop;
class ExitSwitch;
class Function;
class FunctionParam;
class If;
class Instruction;
class InstructionResult;
class Let;
class Load;
class LoadVectorElement;
class Loop;
class MemberBuiltinCall;
class Module;
class MultiInBlock;
class NextIteration;
class Override;
class Return;
class Store;
class StoreVectorElement;
class Swizzle;
class Switch;
class TerminateInvocation;
class Terminator;
class Unary;
class Unreachable;
class UserCall;
class Value;
class Var;

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_FORWARD_H_
