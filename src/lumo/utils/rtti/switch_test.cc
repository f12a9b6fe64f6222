/*
 * Tests Switch on a base class with three derived classes: case order, the object handed to a
 * case, and what a miss or a null object does. Without the marker a miss quietly yields a default
 * value or nothing; with LUMO_ICE_ON_NO_MATCH it ends the process, so those paths are death tests.
 */
#include "lumo/utils/rtti/switch.h"

#include <string>

#include "gtest/gtest.h"

namespace lumo::switch_test {

class Type : public Castable<Type> {};
class Vector : public Castable<Vector, Type> {};
class Matrix : public Castable<Matrix, Type> {};
class Scalar : public Castable<Scalar, Type> {};

}  // namespace lumo::switch_test

LUMO_INSTANTIATE_TYPEINFO(lumo::switch_test::Type);
LUMO_INSTANTIATE_TYPEINFO(lumo::switch_test::Vector);
LUMO_INSTANTIATE_TYPEINFO(lumo::switch_test::Matrix);
LUMO_INSTANTIATE_TYPEINFO(lumo::switch_test::Scalar);

namespace lumo::switch_test {
namespace {

// A null pointer has no record, so it skips both class cases and reaches the Default one, giving
// "other".
std::string Name(const Type* t) {
    return Switch(
        t,  //
        [](const Vector*) { return std::string("vector"); },
        [](const Matrix*) { return std::string("matrix"); },
        [](Default) { return std::string("other"); });
}

TEST(SwitchTest, RunsTheFirstMatchingCase) {
    Vector v;
    Matrix m;
    Scalar s;
    EXPECT_EQ(Name(&v), "vector");
    EXPECT_EQ(Name(&m), "matrix");
    EXPECT_EQ(Name(&s), "other");
    EXPECT_EQ(Name(nullptr), "other");
}

TEST(SwitchTest, BaseCaseWrittenFirstShadowsDerivedCase) {
    Vector v;
    // The cast makes the static class Type, so the choice rests on the run-time record. A Vector
    // is also a Type, so the first case returns 1 and the second is not tried.
    int result = Switch(
        static_cast<const Type*>(&v),  //
        [](const Type*) { return 1; }, [](const Vector*) { return 2; });
    EXPECT_EQ(result, 1);
}

TEST(SwitchTest, WithoutMarkerAMissReturnsDefaultValueAndRunsNothing) {
    Scalar s;
    int calls = 0;
    int result = Switch(static_cast<Type*>(&s),  //
                        [&](Vector*) {
                            calls++;
                            return 5;
                        });
    // The miss returns R{}, which is 0 for int.
    EXPECT_EQ(result, 0);
    Switch(static_cast<Type*>(nullptr), [&](Vector*) { calls++; });
    EXPECT_EQ(calls, 0);
}

TEST(SwitchTest, CaseReceivesTheCastObject) {
    Matrix m;
    const Matrix* seen = nullptr;
    Switch(
        static_cast<const Type*>(&m), [&](const Matrix* p) { seen = p; }, LUMO_ICE_ON_NO_MATCH);
    EXPECT_EQ(seen, &m);
}

TEST(SwitchDeathTest, MustMatchMissNamesTheClass) {
    Vector v;
    EXPECT_DEATH(Switch(
                     static_cast<const Type*>(&v), [](const Matrix*) {}, LUMO_ICE_ON_NO_MATCH),
                 "switch_test.cc:[0-9]+ internal compiler error: Switch\\(\\) matched no cases\\. "
                 "Type: lumo::switch_test::Vector\n");
}

TEST(SwitchDeathTest, MustMatchOnNullReportsNullptr) {
    // With the marker, null is reported before any case is tried, so even a case for the base
    // class does not run.
    EXPECT_DEATH(Switch(
                     static_cast<const Type*>(nullptr), [](const Type*) {}, LUMO_ICE_ON_NO_MATCH),
                 "internal compiler error: Switch\\(\\) passed nullptr\n");
}

}  // namespace
}  // namespace lumo::switch_test
