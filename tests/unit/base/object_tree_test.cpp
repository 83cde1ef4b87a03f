/*
 * Checks an ObjectTree of plain Items. It covers sibling order by key, with ties kept in creation
 * order, and name lookups that keep leaves and groups apart. It also covers slash paths that may
 * pass only through groups, and retiring a group. Retiring unlinks the group from its parent but
 * leaves its own children attached to it.
 */
#include "base/object_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvas {
namespace {

struct Item {
  int value = 0;
};
using Tree = ObjectTree<Item>;

// Follows firstChild and nextSibling links, so names come out in sibling order.
std::vector<std::string> ChildNames(const Tree::Node* parent) {
  std::vector<std::string> names;
  for (auto* n = parent->firstChild; n; n = n->nextSibling) names.push_back(n->name);
  return names;
}

TEST(ObjectTree, SiblingsSortByKeyWithTiesInInsertionOrder) {
  Tree tree;
  tree.CreateNode("c", NodeKind::kLeaf, 5);
  tree.CreateNode("a", NodeKind::kLeaf, 1);
  tree.CreateNode("b", NodeKind::kLeaf, 5);
  tree.CreateNode("d", NodeKind::kLeaf, 3);
  // Keys 5, 1, 5, 3 sort to a(1), d(3), then c and b at 5 in the order they were created.
  EXPECT_EQ(ChildNames(tree.root()), (std::vector<std::string>{"a", "d", "c", "b"}));

  // Moving a node to the key it shares with a sibling puts it behind.
  Tree::MoveNode(tree.FindObject("c", NodeKind::kLeaf), 5);
  // The move goes to key 5, the key c already had, and c now follows b.
  EXPECT_EQ(ChildNames(tree.root()), (std::vector<std::string>{"a", "d", "b", "c"}));
  EXPECT_EQ(tree.root()->childCount, 4);
  // NthChild counts from 1, so 5 is past the four children and gives nullptr.
  EXPECT_EQ(Tree::NthChild(tree.root(), 1)->name, "a");
  EXPECT_EQ(Tree::NthChild(tree.root(), 4)->name, "c");
  EXPECT_EQ(Tree::NthChild(tree.root(), 3)->name, "b");
  EXPECT_EQ(Tree::NthChild(tree.root(), 5), nullptr);
}

TEST(ObjectTree, LeavesAndGroupsAreSeparateNamespaces) {
  Tree tree;
  auto* leaf = tree.CreateNode("bg", NodeKind::kLeaf, 1);
  auto* group = tree.CreateNode("bg", NodeKind::kGroup, 1);
  ASSERT_NE(leaf, group);
  EXPECT_EQ(tree.FindObject("bg", NodeKind::kLeaf), leaf);
  EXPECT_EQ(tree.FindObject("bg", NodeKind::kGroup), group);
  EXPECT_EQ(tree.FindObject("bg", NodeKind::kAny), leaf);  // the first that matches
  EXPECT_EQ(tree.FindObject("BG", NodeKind::kAny), nullptr);  // case matters
  // The same name hashes differently for a leaf and a group in kGroupHashBit.
  EXPECT_NE(leaf->nameHash & kGroupHashBit, group->nameHash & kGroupHashBit);
}

TEST(ObjectTree, PathsResolveThroughGroupsOnly) {
  Tree tree;
  tree.CreateNode("a", NodeKind::kGroup, 1);
  tree.CreateNode("a/b", NodeKind::kGroup, 1);
  auto* c = tree.CreateNode("a/b/c", NodeKind::kLeaf, 1);
  tree.CreateNode("leaf", NodeKind::kLeaf, 1);
  EXPECT_EQ(tree.FindObject("a/b/c", NodeKind::kLeaf), c);

  std::string_view missing;
  // The first component not found as a group is reported.
  EXPECT_EQ(tree.FindObject("a/x/c", NodeKind::kLeaf, &missing), nullptr);
  EXPECT_EQ(missing, "x");
  // A middle component that names only a leaf is missing too.
  EXPECT_EQ(tree.CreateNode("leaf/child", NodeKind::kLeaf, 1, &missing), nullptr);
  EXPECT_EQ(missing, "leaf");
  // A missing last component is not an error of the path.
  missing = {};
  EXPECT_EQ(tree.FindObject("a/b/nothing", NodeKind::kLeaf, &missing), nullptr);
  EXPECT_TRUE(missing.empty());
}

TEST(ObjectTree, UnlinkKeepsTheSubtreeAndRetiredNodesStayValid) {
  Tree tree;
  auto* g = tree.CreateNode("g", NodeKind::kGroup, 1);
  auto* child = tree.CreateNode("g/x", NodeKind::kLeaf, 1);
  tree.Retire(g);
  // Retire unlinks g from the root at once; the node and its child stay readable until
  // FreeRetired.
  EXPECT_EQ(tree.root()->childCount, 0);
  EXPECT_EQ(g->parent, nullptr);
  EXPECT_EQ(child->parent, g);  // the node keeps its own subtree
  EXPECT_EQ(g->firstChild, child);
  tree.FreeRetired();
  EXPECT_EQ(tree.FindObject("g", NodeKind::kGroup), nullptr);
}

}  // namespace
}  // namespace korvas
