// An intrusive doubly linked list: objects embed a LinkNode<T> and link
// themselves into a LinkedList<T> without any allocation.
#ifndef VELT_FOUNDATION_LINKEDLIST_H_
#define VELT_FOUNDATION_LINKEDLIST_H_

#include "velt/foundation/Assert.h"

namespace velt {

template <typename T>
class LinkedList;

// A node that unlinks itself when destroyed. T derives from LinkNode<T>
// (value() casts down to it); the list's sentinel is a LinkNode that is no T.
template <typename T>
class LinkNode {
  public:
    LinkNode() = default;
    LinkNode(const LinkNode&) = delete;
    LinkNode& operator=(const LinkNode&) = delete;
    ~LinkNode() { RemoveFromList(); }

    // Links this node, which must be in no list, just before `node`.
    void InsertBefore(LinkNode* node) {
        VELT_ASSERT(!IsInList());
        mNext = node;
        mPrevious = node->mPrevious;
        mPrevious->mNext = this;
        node->mPrevious = this;
    }

    // Links this node, which must be in no list, just after `node`.
    void InsertAfter(LinkNode* node) {
        VELT_ASSERT(!IsInList());
        mPrevious = node;
        mNext = node->mNext;
        mNext->mPrevious = this;
        node->mNext = this;
    }

    // Unlinks this node; returns false when it was in no list.
    bool RemoveFromList() {
        if (!IsInList()) {
            return false;
        }
        mPrevious->mNext = mNext;
        mNext->mPrevious = mPrevious;
        mPrevious = nullptr;
        mNext = nullptr;
        return true;
    }

    bool IsInList() const { return mNext != nullptr; }

    LinkNode* previous() const { return mPrevious; }
    LinkNode* next() const { return mNext; }

    const T* value() const { return static_cast<const T*>(this); }
    T* value() { return static_cast<T*>(this); }

  private:
    friend class LinkedList<T>;

    LinkNode* mPrevious = nullptr;
    LinkNode* mNext = nullptr;
};

// A circular list around a sentinel node: head() and tail() are end() when the
// list is empty. Nodes still linked when the list is destroyed are unlinked.
template <typename T>
class LinkedList {
  public:
    LinkedList() {
        mRoot.mPrevious = &mRoot;
        mRoot.mNext = &mRoot;
    }
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;
    ~LinkedList() {
        while (!empty()) {
            head()->RemoveFromList();
        }
        // The sentinel must not try to unlink itself from itself.
        mRoot.mPrevious = nullptr;
        mRoot.mNext = nullptr;
    }

    void Append(LinkNode<T>* node) { node->InsertBefore(&mRoot); }
    void Prepend(LinkNode<T>* node) { node->InsertAfter(&mRoot); }

    // Moves every node of this list, in order, to the end of `other` and
    // leaves this list empty.
    void MoveInto(LinkedList* other) {
        if (empty() || other == this) {
            return;
        }
        LinkNode<T>* first = mRoot.mNext;
        LinkNode<T>* last = mRoot.mPrevious;
        LinkNode<T>* otherLast = other->mRoot.mPrevious;
        otherLast->mNext = first;
        first->mPrevious = otherLast;
        last->mNext = &other->mRoot;
        other->mRoot.mPrevious = last;
        mRoot.mPrevious = &mRoot;
        mRoot.mNext = &mRoot;
    }

    LinkNode<T>* head() const { return mRoot.mNext; }
    LinkNode<T>* tail() const { return mRoot.mPrevious; }
    // The sentinel: where a walk along next() or previous() stops.
    LinkNode<T>* end() { return &mRoot; }
    const LinkNode<T>* end() const { return &mRoot; }
    bool empty() const { return head() == end(); }

    // Range-for over the values (`for (T* value : list)`), ending at end().
    // Unlinking the current node while iterating is not supported; take the
    // nodes out with MoveInto first.
    class Iterator {
      public:
        explicit Iterator(LinkNode<T>* node) : mNode(node) {}
        T* operator*() const { return mNode->value(); }
        Iterator& operator++() {
            mNode = mNode->next();
            return *this;
        }
        bool operator==(const LinkNode<T>* node) const { return mNode == node; }

      private:
        LinkNode<T>* mNode;
    };
    Iterator begin() { return Iterator(head()); }

  private:
    LinkNode<T> mRoot;
};

}  // namespace velt

#endif  // VELT_FOUNDATION_LINKEDLIST_H_
