/*
 * Tests the type records and the Is, As and IsAnyOf queries on a small animal hierarchy plus two
 * unrelated classes forced to share hash bits. Each class needs one record defined at namespace
 * scope before its queries can link. The tests then go through objects, base pointers and the free
 * functions, which all end at those records.
 */
#include "lumo/utils/rtti/castable.h"

#include <bit>

#include "gtest/gtest.h"

namespace lumo::castable_test {

class Animal : public Castable<Animal> {};
class Mammal : public Castable<Mammal, Animal> {};
// Being final, Dog is tested by comparing record addresses, without the hash filter or the chain
// walk.
class Dog final : public Castable<Dog, Mammal> {};
class Cat : public Castable<Cat, Mammal> {};
class Reptile : public Castable<Reptile, Animal> {};

// Two unrelated classes whose records are given the same two hash bits.
class CollideA : public Castable<CollideA> {};
class CollideB : public Castable<CollideB> {};

}  // namespace lumo::castable_test

// Kept outside lumo::castable_test, since C++ allows a lumo::detail member to be specialized only
// from an enclosing namespace. The argument is fully qualified because its text becomes the
// record's name.
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_test::Animal);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_test::Mammal);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_test::Dog);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_test::Cat);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_test::Reptile);

namespace lumo {
// Bits 63 and 0: exactly two, as each record's hashcode must have.
constexpr TypeInfo::HashCode kCollidingBits = 0x8000000000000001ull;
// Filled in by hand, as the macro would derive the hash from the class name. The root's bits still
// have to be ORed into the full hash, or the filter would reject CastableBase as a base.
template <>
const TypeInfo detail::TypeInfoOf<castable_test::CollideA>::info{
    &TypeInfo::Of<CastableBase>(),
    "lumo::castable_test::CollideA",
    kCollidingBits,
    kCollidingBits | TypeInfo::HashCodeOf<CastableBase>(),
    sizeof(castable_test::CollideA),
    /* destroys_nothing */ false};
template <>
const TypeInfo detail::TypeInfoOf<castable_test::CollideB>::info{
    &TypeInfo::Of<CastableBase>(),
    "lumo::castable_test::CollideB",
    kCollidingBits,
    kCollidingBits | TypeInfo::HashCodeOf<CastableBase>(),
    sizeof(castable_test::CollideB),
    /* destroys_nothing */ false};
}  // namespace lumo

namespace lumo::castable_test {
namespace {

TEST(CastableTest, RecordsCarryNameBaseAndTwoBitHashes) {
    const TypeInfo& dog = TypeInfo::Of<Dog>();
    EXPECT_STREQ(dog.name, "lumo::castable_test::Dog");
    EXPECT_EQ(dog.base, &TypeInfo::Of<Mammal>());
    EXPECT_EQ(TypeInfo::Of<CastableBase>().base, nullptr);
    EXPECT_STREQ(TypeInfo::Of<CastableBase>().name, "CastableBase");
    // Visits Dog, Mammal, Animal and CastableBase. If the full hash lacked the bits of one of
    // them, Is() would return false for that true base before walking the chain.
    for (const TypeInfo* ti = &dog; ti != nullptr; ti = ti->base) {
        EXPECT_EQ(std::popcount(ti->hashcode), 2) << ti->name;
        EXPECT_EQ(dog.full_hashcode & ti->hashcode, ti->hashcode) << ti->name;
    }
}

TEST(CastableTest, ObjectIsItsClassAndEveryBaseButNoDerivedOrSibling) {
    Mammal mammal;
    Dog dog;
    EXPECT_TRUE(dog.Is<Dog>());
    EXPECT_TRUE(dog.Is<Mammal>());
    EXPECT_TRUE(dog.Is<Animal>());
    EXPECT_TRUE(dog.Is<CastableBase>());
    EXPECT_FALSE(dog.Is<Cat>());
    EXPECT_FALSE(dog.Is<Reptile>());
    EXPECT_TRUE(mammal.Is<Mammal>());
    EXPECT_FALSE(mammal.Is<Dog>());
    EXPECT_FALSE(mammal.Is<Cat>());
}

TEST(CastableTest, AsReturnsTheObjectOrNull) {
    Cat cat;
    Animal* animal = &cat;
    EXPECT_EQ(animal->As<Cat>(), &cat);
    EXPECT_EQ(animal->As<Mammal>(), static_cast<Mammal*>(&cat));
    EXPECT_EQ(animal->As<Dog>(), nullptr);
    const Animal* const_animal = &cat;
    EXPECT_EQ(const_animal->As<Cat>(), &cat);
    EXPECT_EQ(As<Reptile>(animal), nullptr);
    EXPECT_EQ(As<Cat>(animal), &cat);
}

TEST(CastableTest, FreeIsOnNullIsFalse) {
    Animal* nothing = nullptr;
    // The null check comes before the compile-time upcast shortcut, so even a pointer's own static
    // class gives false.
    EXPECT_FALSE(Is<Animal>(nothing));
    EXPECT_FALSE(Is<CastableBase>(nothing));
    EXPECT_EQ(As<Dog>(nothing), nullptr);
}

TEST(CastableTest, CollidingHashBitsDoNotMakeUnrelatedClassesMatch) {
    CollideA a;
    CollideB b;
    // The filter passes (the bits are the same), so the base-chain walk has to decide.
    ASSERT_EQ(a.TypeInfo().full_hashcode & TypeInfo::Of<CollideB>().hashcode,
              TypeInfo::Of<CollideB>().hashcode);
    // The walk goes from CollideA to CastableBase to null and never meets CollideB's record.
    EXPECT_FALSE(a.Is<CollideB>());
    EXPECT_FALSE(b.Is<CollideA>());
    EXPECT_EQ(a.As<CollideB>(), nullptr);
    EXPECT_EQ(As<CollideA>(static_cast<CastableBase*>(&b)), nullptr);
    EXPECT_FALSE(a.IsAnyOf<CollideB>());
    EXPECT_TRUE(a.Is<CollideA>());
    EXPECT_FALSE(TypeInfo::Of<CollideA>().Is(&TypeInfo::Of<CollideB>()));
}

TEST(CastableTest, IsAnyOfMatchesAnyListedClass) {
    Dog dog;
    Reptile reptile;
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((dog.IsAnyOf<Cat, Dog>()));
    EXPECT_TRUE((dog.IsAnyOf<Reptile, Mammal>()));
    EXPECT_FALSE((dog.IsAnyOf<Cat, Reptile>()));
    EXPECT_FALSE((reptile.IsAnyOf<Mammal, Cat, Dog>()));
}

TEST(CastableTest, CopyKeepsTheDynamicClass) {
    Cat cat;
    Cat copy(cat);
    // Addresses are compared because a record's address is the class's identity.
    EXPECT_EQ(&copy.TypeInfo(), &TypeInfo::Of<Cat>());
}

}  // namespace
}  // namespace lumo::castable_test
