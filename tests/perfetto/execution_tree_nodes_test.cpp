/*
 * Checks how execution tree nodes are keyed, linked to their parents and signed by shape. Tests
 * build a NodeMap with add_node, or read one with load_nodes, and then call link_and_sign_nodes.
 * They then read each node's topology_signature, its SHA-256 digest and, for repeats, the motif
 * alias from motif_alias_of. Keys come from make_node_key over db index, device, view and node id,
 * so a parent link only resolves within one db, device and view.
 */
#include "perfetto/execution_tree_nodes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "perfetto/perfetto_test_support.hpp"
#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_node;
using testing::key_of;
using testing::NodeSpec;

TEST(MakeNodeKey, JoinsItsPartsWithTheUnitSeparator) {
  // The expected literal is split after each \x1f because a hex escape takes every hex digit that
  // follows, so "\x1f12" would be one character. The -1 shows a negative db index keeps its sign.
  EXPECT_EQ(make_node_key(-1, 12, "view", "n/1"), "-1\x1f" "12\x1fview\x1fn/1");
  // Without a separator, (1, 23) and (12, 3) would both run together as 123. The separator keeps
  // such keys distinct.
  EXPECT_NE(make_node_key(1, 23, "v", "n"), make_node_key(12, 3, "v", "n"));
}

TEST(TopologySignature, ShowsKindsAndChildOrderOnly) {
  struct Case {
    const char* what;
    std::vector<NodeSpec> nodes;
    const char* root_signature;
  };
  // Kinds show as letters: atom A, repeat R, seq S, and U for the kind "root" here. Children go in
  // parentheses. Ids and labels do not appear, and in the 9/10 case a text sort of "10" before "9"
  // would give S(R(A()),A()) instead. In the last case, a of view w looks for s under view w,
  // finds none, and stays a separate root.
  const Case cases[] = {
      {"a single atom root", {{"a", "", "atom"}}, "A()"},
      {"a repeat of an atom", {{"r", "", "repeat"}, {"a", "r", "atom"}}, "R(A())"},
      {"another kind", {{"x", "", "root"}, {"a", "x", "atom", 1}, {"b", "x", "atom", 2}}, "U(A(),A())"},
      {"nested in display order",
       {{"s", "", "seq"},
        {"z", "s", "atom", 1},
        {"b", "s", "repeat", 2},
        {"b1", "b", "atom", 1},
        {"b2", "b", "atom", 2},
        {"a", "s", "atom", 3}},
       "S(A(),R(A(),A()),A())"},
      {"display orders 9 and 10 in numeric order",
       {{"s", "", "seq"}, {"x", "s", "repeat", 10}, {"x1", "x", "atom"}, {"y", "s", "atom", 9}},
       "S(A(),R(A()))"},
      {"a parent of another view is not linked", {{"s", "", "seq"}, {"a", "s", "atom", 1, 0, 0, 0, 0, "w"}}, "S()"},
  };
  for (const Case& c : cases) {
    NodeMap nodes;
    for (const NodeSpec& spec : c.nodes) add_node(nodes, spec);
    link_and_sign_nodes(nodes);
    // The first spec of each case is its root.
    const Node& root = nodes.at(key_of(c.nodes.front().node_id));
    EXPECT_EQ(root.topology_signature, c.root_signature) << c.what;
    // The digest is the SHA-256 of the signature text itself.
    EXPECT_EQ(root.topology_signature_sha256, sha256_hex(c.root_signature)) << c.what;
    EXPECT_EQ(nodes.size(), c.nodes.size()) << "unattached nodes stay: " << c.what;
  }
}

// Every node is signed by its own subtree, so r and a carry the digests of R(A()) and A(), while s
// holds S(R(A())).
TEST(TopologySignature, InnerNodesKeepTheDigestOfTheirOwnShape) {
  NodeMap nodes;
  add_node(nodes, {"s", "", "seq"});
  add_node(nodes, {"r", "s", "repeat", 1});
  add_node(nodes, {"a", "r", "atom", 1});
  link_and_sign_nodes(nodes);
  EXPECT_EQ(nodes.at(key_of("r")).topology_signature_sha256, sha256_hex("R(A())"));
  EXPECT_EQ(nodes.at(key_of("a")).topology_signature_sha256, sha256_hex("A()"));
}

// There is no zero digit. 27 = 1·26 + 1 gives AA, 52 = 1·26 + 26 gives AZ, and 702 = 26·26 + 26
// gives ZZ, so 703 is the first three-letter alias.
TEST(MotifAlias, CountsInBijectiveBase26) {
  const std::pair<std::uint64_t, const char*> cases[] = {{1, "A"},   {26, "Z"},  {27, "AA"}, {28, "AB"},
                                                         {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
  for (const auto& [number, alias] : cases) EXPECT_EQ(motif_alias_of(number), alias) << number;
}

TEST(MotifAlias, IsSharedByRepeatsOfOneShapeAndHandedOutInDigestOrder) {
  NodeMap nodes;
  // 27 repeat shapes: a repeat over 1 to 27 atoms, in database 0.
  for (int shape = 1; shape <= 27; ++shape) {
    const std::string id = "r" + std::to_string(shape);
    add_node(nodes, {id, "", "repeat"});
    for (int atom = 0; atom < shape; ++atom) add_node(nodes, {id + "a" + std::to_string(atom), id, "atom", atom});
  }
  // The shape R(A()) again in another database and device, and as a seq.
  add_node(nodes, {"again", "", "repeat", 0, 0, 0, 4, 7});
  add_node(nodes, {"again_a", "again", "atom", 0, 0, 0, 4, 7});
  // The seq over one atom signs as S(A()), a digest distinct from R(A()), and it gets no alias
  // because it is not a repeat.
  add_node(nodes, {"seq", "", "seq"});
  add_node(nodes, {"seq_a", "seq", "atom"});
  link_and_sign_nodes(nodes);

  // std::set keeps the digests in ascending hex order, the order aliases follow: the smallest
  // digest gets A, and the 27th gets AA.
  std::set<std::string> digests;
  for (const auto& [key, node] : nodes) {
    if (node.kind == "repeat") digests.insert(node.topology_signature_sha256);
    if (node.kind != "repeat") {
      EXPECT_EQ(node.motif_alias, "") << key;
    }
  }
  // There are 27 shapes, not 28, because "again" shares r1's shape.
  ASSERT_EQ(digests.size(), 27u);
  std::uint64_t number = 0;
  for (const std::string& digest : digests) {
    const std::string expected = motif_alias_of(++number);
    for (const auto& [key, node] : nodes) {
      if (node.topology_signature_sha256 == digest && node.kind == "repeat") {
        EXPECT_EQ(node.motif_alias, expected);
      }
    }
  }
  // Aliases are shared across databases and devices: "again" in db 4, device 7 matches r1.
  EXPECT_EQ(nodes.at(make_node_key(4, 7, "v", "again")).motif_alias, nodes.at(key_of("r1")).motif_alias);
  EXPECT_NE(nodes.at(key_of("seq")).topology_signature_sha256, nodes.at(key_of("r1")).topology_signature_sha256);
}

TEST(TopologySignature, ADeepChainNestsFullyAndACycleIsRefused) {
  // Every node's text holds its whole subtree, so a chain costs the square
  // of its depth: deep enough to nest, short enough to hash.
  NodeMap chain;
  // Each seq adds "S(" and ")", three characters, so the root's text is 3 × 2000 = 6000 characters
  // long.
  constexpr int kDepth = 2000;
  add_node(chain, {"n0", "", "seq"});
  for (int i = 1; i < kDepth; ++i) add_node(chain, {"n" + std::to_string(i), "n" + std::to_string(i - 1), "seq"});
  link_and_sign_nodes(chain);
  EXPECT_EQ(chain.at(key_of("n0")).topology_signature.size(), 3u * kDepth);

  // a and b name each other as parents, so linking must stop with an error naming a's key instead
  // of looping.
  NodeMap cycle;
  add_node(cycle, {"root", "", "seq"});
  add_node(cycle, {"a", "b", "seq"});
  add_node(cycle, {"b", "a", "atom"});
  EXPECT_EQ(testing::message_of([&] { link_and_sign_nodes(cycle); }),
            "execution tree parent cycle at node " + key_of("a"));
  NodeMap own_parent;
  // A node that is its own parent is a one-node cycle.
  add_node(own_parent, {"self", "self", "repeat"});
  EXPECT_EQ(testing::message_of([&] { link_and_sign_nodes(own_parent); }),
            "execution tree parent cycle at node " + key_of("self"));
}

// Four rows yield three nodes. The second x row replaces the first (label second, kind repeat,
// count 3), and y keeps a parent id that matches no row.
TEST(LoadNodes, ReadsTheTreeViewWithTheLastRowOfAKeyWinning) {
  const testing::TempDir dir;
  const std::string path = dir.file("t.db");
  testing::create_db_from_sql(
      path,
      "CREATE TABLE quillmoth_v_tree_node(node_id TEXT, parent_node_id TEXT, local_node_id TEXT, path TEXT, kind TEXT,"
      " label TEXT, category TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT, tree_depth INTEGER,"
      " display_order INTEGER, repeat_count INTEGER);"
      "INSERT INTO quillmoth_v_tree_node VALUES"
      " ('r', NULL, 'n0', '/r', 'seq', 'root', NULL, 0, 2, 'v', 0, 0, NULL),"
      " ('x', 'r', 'n1', '/r/x', 'atom', 'first', 'compute', 0, 2, 'v', 1, 1, NULL),"
      " ('x', 'r', 'n1', '/r/x', 'repeat', 'second', NULL, 0, 2, 'v', 1, 2, 3),"
      " ('y', 'gone', 'n3', '/gone/y', 'atom', 'orphan', NULL, 0, 2, 'v', 1, 3, NULL);");
  const SqliteConnection db = open_timeline_database(path);
  const NodeMap nodes = load_nodes(db);
  ASSERT_EQ(nodes.size(), 3u);
  // Keys are built from each row's db_idx, device_id, view_name and node_id, here 0, 2 and v.
  const Node& root = nodes.at(make_node_key(0, 2, "v", "r"));
  // A NULL parent gives an empty parent key, and a NULL category gives an empty string.
  EXPECT_EQ(root.parent_key, "");
  EXPECT_EQ(root.category, "");
  // The root signs as S(R()) because the winning x row is a repeat, and x, the only repeat, takes
  // alias A.
  EXPECT_EQ(root.topology_signature, "S(R())");
  const Node& x = nodes.at(make_node_key(0, 2, "v", "x"));
  EXPECT_EQ(x.label, "second");
  EXPECT_EQ(x.repeat_count, 3);
  EXPECT_EQ(x.motif_alias, "A");
  EXPECT_EQ(nodes.at(make_node_key(0, 2, "v", "y")).topology_signature, "A()") << "an orphan is a tree of its own";

  testing::create_db_from_sql(dir.file("bad.db"), "CREATE TABLE quillmoth_v_tree_node(node_id TEXT);");
  const SqliteConnection bad = open_timeline_database(dir.file("bad.db"));
  // rfind at position 0 tests only that the error starts with this prefix, whichever column is
  // reported missing.
  EXPECT_EQ(testing::message_of([&] { load_nodes(bad); }).rfind("Perfetto export query failed: no such column: ", 0),
            0u);
}

}  // namespace
}  // namespace quillmoth
