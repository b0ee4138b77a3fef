#include "scan/walk/dirs.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Node = std::shared_ptr<const WalkDir>;

// A chain of count nodes below parent (none: from a root), deepest returned.
Node Chain(Node parent, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    auto node = std::make_shared<WalkDir>();
    node->depth = parent == nullptr ? 0 : parent->depth + 1;
    node->parent = std::move(parent);
    parent = std::move(node);
  }
  return parent;
}

// The node levels above node.
const WalkDir* Up(const Node& node, size_t levels) {
  const WalkDir* at = node.get();
  for (size_t k = 0; k < levels; ++k) at = at->parent.get();
  return at;
}

// A million levels let go at once, as a walk cut short lets go of its
// chain: one after the other, not a stack frame each (which would end the
// test with a signal).
TEST(WalkDirChain, MillionLevelsLetGoWithoutDepth) {
  Node root = Chain(nullptr, 1);
  const std::weak_ptr<const WalkDir> rootSeen = root;
  Node deepest = Chain(std::move(root), 999999);
  EXPECT_EQ(999999u, deepest->depth);
  deepest.reset();
  EXPECT_TRUE(rootSeen.expired());
}

// Nodes someone else holds stay, with all above them; those below the last
// holder go; letting that one go too takes the rest.
TEST(WalkDirChain, HeldNodesStayWithTheirParents) {
  Node root = Chain(nullptr, 1);
  const std::weak_ptr<const WalkDir> rootSeen = root;
  Node trunk = Chain(root, 1000);
  Node first = Chain(trunk, 1000);
  Node second = Chain(trunk, 1000);
  const std::weak_ptr<const WalkDir> firstSeen = first;
  root.reset();
  trunk.reset();
  first.reset();
  EXPECT_TRUE(firstSeen.expired());
  ASSERT_FALSE(rootSeen.expired());
  EXPECT_EQ(2000u, second->depth);
  EXPECT_EQ(0u, Up(second, 2000)->depth);
  EXPECT_EQ(nullptr, Up(second, 2000)->parent);
  second.reset();
  EXPECT_TRUE(rootSeen.expired());
}

// Threads let go of branches of one trunk at once, each with its own
// loop: the trunk goes once, whichever thread lets go last.
TEST(WalkDirChain, BranchesLetGoOnThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    Node trunk = Chain(nullptr, 10000);
    const std::weak_ptr<const WalkDir> trunkSeen = trunk;
    std::vector<Node> branches;
    for (int k = 0; k < 4; ++k) branches.push_back(Chain(trunk, 10000));
    trunk.reset();
    std::vector<std::thread> threads;
    for (Node& branch : branches) {
      threads.emplace_back([held = std::move(branch)]() mutable { held.reset(); });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(trunkSeen.expired()) << round;
  }
}

}  // namespace
