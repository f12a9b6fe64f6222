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

/// Says its destructor does nothing; the destructor logs all the same, so a call that should
/// have been skipped shows in the log.
class Mark : public Castable<Mark> {
  public:
    using DestroysNothing = Mark;
    Mark(std::vector<int>* log, int id) : log_(log), id_(id) {}
    ~Mark() override { log_->push_back(id_); }
    std::vector<int>* log_;
    int id_;
};

/// Derives from Mark without saying it for itself (a class that adds a member owning memory): it
/// must be destroyed.
class OwningMark : public Castable<OwningMark, Mark> {
  public:
    OwningMark(std::vector<int>* log, int id) : Base(log, id), owned(static_cast<size_t>(id), 1) {}
    std::vector<int> owned;
};

/// Says it of itself, but derives from Shape, which does not: it must be destroyed.
class PlainShape : public Castable<PlainShape, Shape> {
  public:
    using DestroysNothing = PlainShape;
    using Base::Base;
};

/// Says it of itself and derives from Mark, which says it too: skipped.
class PlainMark : public Castable<PlainMark, Mark> {
  public:
    using DestroysNothing = PlainMark;
    using Base::Base;
    uint64_t extra[3] = {};
};

}  // namespace lumo::castable_arena_test

LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Shape);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Dot);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Square);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Polygon);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::Mark);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::OwningMark);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::PlainShape);
LUMO_INSTANTIATE_TYPEINFO(lumo::castable_arena_test::PlainMark);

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

// Freeing skips the destructor of exactly the classes that say, with all their bases, that it does
// nothing; the walk still steps over the skipped objects by their sizes, so the objects after them
// are found and destroyed in order. (An OwningMark left undestroyed also leaks its vector.)
TEST(CastableArenaTest, ResetSkipsOnlyDestructorsThatDoNothing) {
    std::vector<int> log;
    {
        CastableArena<Mark> marks;
        for (int i = 0; i < 300; i++) {
            switch (i % 3) {
                case 0:
                    marks.Create<Mark>(&log, i);
                    break;
                case 1:
                    marks.Create<OwningMark>(&log, i);
                    break;
                default:
                    marks.Create<PlainMark>(&log, i);
                    break;
            }
        }
        int walked = 0;
        for (Mark* mark : marks.Objects()) {
            ASSERT_EQ(mark->id_, walked);
            walked++;
        }
        EXPECT_EQ(walked, 300);
    }
    std::vector<int> expected;
    for (int i = 1; i < 300; i += 3) {
        expected.push_back(i);
    }
    EXPECT_EQ(log, expected);

    log.clear();
    {
        CastableArena<Shape> shapes;
        shapes.Create<PlainShape>(&log, 7);
        shapes.Create<Dot>(&log, 8);
    }
    EXPECT_EQ(log, (std::vector<int>{7, 8}));
}

}  // namespace
}  // namespace lumo::castable_arena_test
