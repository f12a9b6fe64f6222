#include "lumo/utils/memory/castable_arena.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::castable_arena_test {

/// Each object logs its id when destroyed, so the walk's order and completeness show.
class Shape : public Castable<Shape> {
  public:
    Shape(std::vector<int>* log, int id) : log_(log), id_(id) {}
    ~Shape() override { log_->push_back(id_); }
    std::vector<int>* log_;
    int id_;
};

/// Subclasses of three sizes: a walk that stepped by any size other than the object's own would
/// land inside an object and read a wrong id (or a wrong type record) there.
class Dot : public Castable<Dot, Shape> {
  public:
    using Base::Base;
};

class Square : public Castable<Square, Shape> {
  public:
    Square(std::vector<int>* log, int id) : Base(log, id) { std::memset(side, id & 0xff, 20); }
    unsigned char side[20];
};

class Polygon : public Castable<Polygon, Shape> {
  public:
    Polygon(std::vector<int>* log, int id) : Base(log, id) {
        for (uint64_t& p : points) {
            p = static_cast<uint64_t>(id);
        }
    }
    uint64_t points[37];
};

static_assert(sizeof(Dot) != sizeof(Square) && sizeof(Square) != sizeof(Polygon));

}  // namespace lumo::castable_arena_test

LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Shape);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Dot);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Square);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Polygon);

namespace lumo::castable_arena_test {
namespace {

/// Creates object @p id, of a class that cycles with the id.
Shape* CreateNth(CastableArena<Shape>& arena, std::vector<int>* log, int id) {
    switch (id % 4) {
        case 0:
            return arena.Create<Dot>(log, id);
        case 1:
            return arena.Create<Polygon>(log, id);
        case 2:
            return arena.Create<Square>(log, id);
        default:
            return arena.Create<Shape>(log, id);
    }
}

// Mixed classes over many blocks (past the 2 MiB blocks): the walk finds every object, in
// creation order and with its own class, and a reset destroys them all in that order.
TEST(CastableArenaTest, WalkFindsEveryObjectOfMixedSizesInOrder) {
    std::vector<int> log;
    CastableArena<Shape> arena;
    constexpr int kCount = 40000;  // about 6 MB
    std::vector<Shape*> made;
    for (int i = 0; i < kCount; i++) {
        made.push_back(CreateNth(arena, &log, i));
    }
    EXPECT_EQ(arena.Count(), static_cast<size_t>(kCount));
    int index = 0;
    for (Shape* shape : arena.Objects()) {
        ASSERT_LT(index, kCount);
        ASSERT_EQ(shape, made[static_cast<size_t>(index)]);
        ASSERT_EQ(shape->id_, index);
        ASSERT_EQ(&shape->TypeInfo(), &made[static_cast<size_t>(index)]->TypeInfo());
        if (auto* polygon = shape->As<Polygon>()) {
            EXPECT_EQ(polygon->points[36], static_cast<uint64_t>(index));
        }
        index++;
    }
    EXPECT_EQ(index, kCount);
    arena.Reset();
    ASSERT_EQ(log.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; i++) {
        ASSERT_EQ(log[static_cast<size_t>(i)], i);
    }
    EXPECT_EQ(arena.Objects().begin(), arena.Objects().end());
}

}  // namespace
}  // namespace lumo::castable_arena_test
