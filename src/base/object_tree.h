// Object trees: where every named kind of object lives.
//
// Scripts address their objects by path: script tasks, layers and layer
// sets, sound objects and groups, menu items. Each kind lives in its own
// tree of named nodes. A group node holds children; a leaf carries the record
// of its kind. Paths are normalised before they reach a tree ("a/b/c", no
// "." or "..", `NormaliseName` in storage/file_sources.h), and each component is matched against
// the children of the node before it.
//
// Three rules shape every tree:
//
//  * A node's name hash is MurmurHash2 of its name masked to 31 bits, with
//    bit 31 set for group nodes. Because the group bit is part of the word
//    that is compared, a leaf "bg" and a group "bg" under the same parent are
//    two different nodes: leaves and groups are separate namespaces.
//  * Siblings stay sorted by ascending 64-bit order key. A node goes in front
//    of the first sibling whose key is strictly greater, so equal keys keep
//    their insertion order. For layers the first child is drawn first; for
//    tasks the interpreter visits the last child first.
//  * Names are compared byte for byte, with regard to case.
//
// Nodes are linked intrusively (first/last child, previous/next sibling,
// parent) so that walking and reordering cost no allocation. The tree owns
// every node it created. An unlinked node is not freed at once: the caller
// may still be running inside it (a task that ends itself); it is retired and
// freed by `FreeRetired` when nothing refers to it any more. Records are held
// by shared pointer because a layer record may be shared by several nodes
// (aliases); other trees simply never share them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"

namespace korvas {

enum class NodeKind : uint8_t { kLeaf = 0, kGroup = 1, kAny = 2 };

inline constexpr uint32_t kGroupHashBit = 0x80000000u;

inline uint32_t NodeNameHash(std::string_view name, bool isGroup) {
  uint32_t h = MurmurHash2(name) & 0x7FFFFFFFu;
  return isGroup ? h | kGroupHashBit : h;
}

template <class Record>
struct ObjectNode {
  ObjectNode* firstChild = nullptr;
  ObjectNode* lastChild = nullptr;
  ObjectNode* prevSibling = nullptr;
  ObjectNode* nextSibling = nullptr;
  ObjectNode* parent = nullptr;
  std::string name;
  uint32_t nameHash = 0;
  int32_t childCount = 0;
  int64_t orderKey = 0;
  bool isGroup = false;
  std::shared_ptr<Record> record;

  bool Matches(std::string_view component, uint32_t hash, NodeKind kind) const {
    uint32_t word = kind == NodeKind::kAny ? (nameHash & ~kGroupHashBit) : nameHash;
    return word == hash && name == component;
  }
};

// Result of resolving the parent of a path's last component.
enum class PathStatus { kOk, kMissingComponent, kEmptyPath };

template <class Record>
class ObjectTree {
 public:
  using Node = ObjectNode<Record>;

  ObjectTree() : root_(new Node) { root_->isGroup = true; }
  ~ObjectTree() {
    FreeSubtree(root_);
    FreeRetired();
  }
  ObjectTree(const ObjectTree&) = delete;
  ObjectTree& operator=(const ObjectTree&) = delete;

  Node* root() const { return root_; }

  // The child of `parent` called `name` of the given kind; null when none.
  static Node* FindChild(const Node* parent, std::string_view name, NodeKind kind) {
    uint32_t hash = MurmurHash2(name) & 0x7FFFFFFFu;
    if (kind == NodeKind::kGroup) hash |= kGroupHashBit;
    for (Node* n = parent->firstChild; n; n = n->nextSibling) {
      if (n->Matches(name, hash, kind)) return n;
    }
    return nullptr;
  }

  // Resolves every component but the last (each must name a group) and
  // returns the node they lead to, with the last component in `leaf`. On a
  // missing component, `missing` receives it and null is returned.
  Node* ResolveParent(std::string_view path, std::string_view& leaf, std::string_view* missing = nullptr,
                      PathStatus* status = nullptr) const {
    Node* current = root_;
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) break;
      std::string_view component = path.substr(start, slash - start);
      Node* next = FindChild(current, component, NodeKind::kGroup);
      if (!next) {
        if (missing) *missing = component;
        if (status) *status = PathStatus::kMissingComponent;
        return nullptr;
      }
      current = next;
      start = slash + 1;
    }
    leaf = path.substr(start);
    if (status) *status = PathStatus::kOk;
    return current;
  }

  // Finds a node by normalised path. A missing intermediate component sets
  // `missing` (the caller reports it); a missing last component does not.
  Node* FindObject(std::string_view path, NodeKind kind, std::string_view* missing = nullptr) const {
    std::string_view leaf;
    Node* parent = ResolveParent(path, leaf, missing);
    return parent ? FindChild(parent, leaf, kind) : nullptr;
  }

  // Links `node` under `parent` in front of the first sibling with a
  // strictly greater key.
  static void InsertNode(Node* parent, Node* node) {
    Node* after = parent->firstChild;
    while (after && after->orderKey <= node->orderKey) after = after->nextSibling;
    node->parent = parent;
    node->nextSibling = after;
    node->prevSibling = after ? after->prevSibling : parent->lastChild;
    if (node->prevSibling) {
      node->prevSibling->nextSibling = node;
    } else {
      parent->firstChild = node;
    }
    if (after) {
      after->prevSibling = node;
    } else {
      parent->lastChild = node;
    }
    ++parent->childCount;
  }

  // Removes `node` from its parent's children; its own subtree stays with it.
  static void UnlinkNode(Node* node) {
    Node* parent = node->parent;
    if (!parent) return;
    (node->prevSibling ? node->prevSibling->nextSibling : parent->firstChild) = node->nextSibling;
    (node->nextSibling ? node->nextSibling->prevSibling : parent->lastChild) = node->prevSibling;
    node->prevSibling = node->nextSibling = nullptr;
    node->parent = nullptr;
    --parent->childCount;
  }

  // Re-inserts `node` under the same parent with a new key (behind equals).
  static void MoveNode(Node* node, int64_t orderKey) {
    Node* parent = node->parent;
    if (!parent) {
      node->orderKey = orderKey;
      return;
    }
    UnlinkNode(node);
    node->orderKey = orderKey;
    InsertNode(parent, node);
  }

  // The k-th child in sibling order, counted from 1; null past the end.
  static Node* NthChild(const Node* parent, int32_t k) {
    if (k < 1 || k > parent->childCount) return nullptr;
    Node* n;
    if (k <= parent->childCount / 2) {
      n = parent->firstChild;
      for (int32_t i = 1; i < k && n; ++i) n = n->nextSibling;
    } else {
      n = parent->lastChild;
      for (int32_t i = parent->childCount; i > k && n; --i) n = n->prevSibling;
    }
    return n;
  }

  // Creates a node at `path` (its parent must exist) and links it. The caller
  // attaches the record.
  // `kind` is kLeaf or kGroup.
  Node* CreateNode(std::string_view path, NodeKind kind, int64_t orderKey, std::string_view* missing = nullptr,
                   PathStatus* status = nullptr) {
    std::string_view leaf;
    Node* parent = ResolveParent(path, leaf, missing, status);
    if (!parent) return nullptr;
    return CreateChild(parent, leaf, kind, orderKey);
  }

  Node* CreateChild(Node* parent, std::string_view name, NodeKind kind, int64_t orderKey) {
    const bool isGroup = kind == NodeKind::kGroup;
    auto* node = new Node;
    node->name = std::string(name);
    node->nameHash = NodeNameHash(name, isGroup);
    node->isGroup = isGroup;
    node->orderKey = orderKey;
    InsertNode(parent, node);
    return node;
  }

  // Unlinks `node` and keeps it (with its subtree) until FreeRetired.
  void Retire(Node* node) {
    UnlinkNode(node);
    retired_.push_back(node);
  }

  void FreeRetired() {
    for (Node* n : retired_) FreeSubtree(n);
    retired_.clear();
  }

  // Unlinks and frees at once: only when nothing refers to the subtree.
  void Destroy(Node* node) {
    UnlinkNode(node);
    FreeSubtree(node);
  }

 private:
  static void FreeSubtree(Node* node) {
    Node* child = node->firstChild;
    while (child) {
      Node* next = child->nextSibling;
      FreeSubtree(child);
      child = next;
    }
    delete node;
  }

  Node* root_;
  std::vector<Node*> retired_;
};

}  // namespace korvas
