/*
 * Checks the intrusive list by linking local items and comparing the ids found on a walk. Order
 * checks go through one helper that walks both ways, so a wrong backward link fails even when the
 * forward order is right. Inner scopes control whether a node or its list dies first.
 */
#include "velt/foundation/LinkedList.h"

#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

struct Item : LinkNode<Item> {
    explicit Item(int id) : id(id) {}
    int id;
};

std::vector<int> Ids(LinkedList<Item>& list) {
    std::vector<int> ids;
    for (Item* item : list) {
        ids.push_back(item->id);
    }
    // The backward walk must agree with the forward one.
    std::vector<int> backward;
    // The walk must stop at the sentinel, which is no Item and so must not be cast by value().
    for (LinkNode<Item>* node = list.tail(); node != list.end(); node = node->previous()) {
        // Inserting at the front undoes the reversed order of the walk.
        backward.insert(backward.begin(), node->value()->id);
    }
    EXPECT_EQ(ids, backward);
    return ids;
}

TEST(LinkedListTest, InsertAndRemoveKeepOrder) {
    LinkedList<Item> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.head(), list.end());

    Item a(1), b(2), c(3), d(4);
    list.Append(&b);
    list.Prepend(&a);
    list.Append(&d);
    c.InsertBefore(&d);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.head()->value(), &a);
    EXPECT_EQ(list.tail()->value(), &d);

    EXPECT_TRUE(b.RemoveFromList());
    EXPECT_FALSE(b.IsInList());
    // A second removal finds null links and changes nothing.
    EXPECT_FALSE(b.RemoveFromList());
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));

    b.InsertAfter(&d);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4, 2}));
}

TEST(LinkedListTest, DestroyedNodeUnlinksItself) {
    LinkedList<Item> list;
    Item a(1), c(3);
    list.Append(&a);
    {
        // Dies at the closing brace while linked between a and c, so its destructor has to join
        // them.
        Item b(2);
        list.Append(&b);
        list.Append(&c);
    }
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
}

TEST(LinkedListTest, DestroyedListUnlinksItsNodes) {
    Item a(1);
    {
        // The list dies before the item, whose own destructor would otherwise write into the dead
        // sentinel.
        LinkedList<Item> list;
        list.Append(&a);
    }
    EXPECT_FALSE(a.IsInList());
}

TEST(LinkedListTest, MoveIntoAppendsWholeList) {
    LinkedList<Item> from, to;
    Item a(1), b(2), c(3);
    to.Append(&a);
    from.Append(&b);
    from.Append(&c);
    from.MoveInto(&to);
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(Ids(to), (std::vector<int>{1, 2, 3}));

    // Moving an empty list, or into an empty list, works too.
    from.MoveInto(&to);
    EXPECT_EQ(Ids(to), (std::vector<int>{1, 2, 3}));
    to.MoveInto(&from);
    EXPECT_TRUE(to.empty());
    EXPECT_EQ(Ids(from), (std::vector<int>{1, 2, 3}));

    // Nodes taken out can be unlinked one by one while the list is walked.
    while (!from.empty()) {
        // The head is read afresh each round because unlinking clears the node's own links.
        from.head()->RemoveFromList();
    }
    EXPECT_FALSE(a.IsInList());
}

}  // namespace
}  // namespace velt
