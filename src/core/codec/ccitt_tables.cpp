// The code trees of CCITT fax decoding: the one-dimensional run-length codes of ITU-T T.4
// (tables 2 and 3: terminating and make-up codes, with the extended make-up codes both colours
// share), the two-dimensional mode codes of T.4/T.6 and the uncompressed-mode codes of T.4.
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "codec/ccitt.hpp"

namespace quarnel::ccitt {

// Walks from this node one code digit at a time, turning Empty nodes into branches, and puts a
// fresh leaf in the child slot that the last digit selects. Adding "011" to an empty root makes
// branches for the root, "0" and "01", then a leaf as child 1 of "01". An empty code has no last
// digit and stores nothing.
void HuffNode::add(HuffValue v, std::string_view code) {
  HuffNode* node = this;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // A leaf on the way down means that a shorter code already stored is a prefix of this one, and
    // a decoder would stop at that leaf before reaching the new value.
    if (node->kind == Kind::Leaf) throw std::logic_error("Conflicting Huffman codes");
    // Both children are created together, so a Branch made here has no null child. A bit path that
    // belongs to no code ends at a node still marked Empty.
    if (node->kind == Kind::Empty) {
      node->kind = Kind::Branch;
      node->child[0] = std::make_unique<HuffNode>();
      node->child[1] = std::make_unique<HuffNode>();
    }
    // Any character other than '1' counts as a zero bit, so the tables must hold plain binary
    // digits.
    const int bit = code[i] == '1' ? 1 : 0;
    if (i + 1 == code.size()) {
      auto leaf = std::make_unique<HuffNode>();
      leaf->kind = Kind::Leaf;
      leaf->value = std::move(v);
      // The leaf replaces the placeholder child made when the parent became a branch.
      node->child[bit] = std::move(leaf);
      return;
    }
    node = node->child[bit].get();
  }
}

namespace {

// One table row: a run length in pixels and its code as text, the first bit read from the stream
// coming first.
struct RunCode {
  std::int32_t run;
  const char* code;
};

// Runs 0 to 63 have terminating codes, and multiples of 64 up to 1728 have make-up codes that a
// terminating code must follow. A white run of 200 is 192 "010111" and then 8 "10011"; a run of
// exactly 64 still needs the code for 0 after "11011".
constexpr RunCode kWhiteCodes[] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"},
    {6, "1110"}, {7, "1111"}, {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"},
    {12, "001000"}, {13, "000011"}, {14, "110100"}, {15, "110101"}, {16, "101010"},
    {17, "101011"}, {18, "0100111"}, {19, "0001100"}, {20, "0001000"}, {21, "0010111"},
    {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"}, {26, "0010011"},
    {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"},
    {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"},
    {37, "00010110"}, {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"},
    {42, "00101011"}, {43, "00101100"}, {44, "00101101"}, {45, "00000100"}, {46, "00000101"},
    {47, "00001010"}, {48, "00001011"}, {49, "01010010"}, {50, "01010011"}, {51, "01010100"},
    {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"}, {56, "01011001"},
    {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"},
    {62, "00110011"}, {63, "00110100"},
    {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"},
    {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"},
    {640, "01100111"}, {704, "011001100"}, {768, "011001101"}, {832, "011010010"},
    {896, "011010011"}, {960, "011010100"}, {1024, "011010101"}, {1088, "011010110"},
    {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"}, {1728, "010011011"},
};

// Black needs a tree of its own because its codes clash with the white ones: "11" is a black run
// of 2 but also the start of the white make-up code "11011" for 64. The lengths range from 2 to 13
// bits.
constexpr RunCode kBlackCodes[] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"}, {6, "0010"},
    {7, "00011"}, {8, "000101"}, {9, "000100"}, {10, "0000100"}, {11, "0000101"},
    {12, "0000111"}, {13, "00000100"}, {14, "00000111"}, {15, "000011000"},
    {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"}, {19, "00001100111"},
    {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"}, {23, "00000101000"},
    {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"},
    {512, "0000001101100"}, {576, "0000001101101"}, {640, "0000001001010"},
    {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"},
    {1280, "0000001010010"}, {1344, "0000001010011"}, {1408, "0000001010100"},
    {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Extended make-up codes, the same for both colours.
constexpr RunCode kExtendedCodes[] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

HuffValue int_value(std::int32_t run) {
  HuffValue v;
  v.kind = HuffValue::Kind::Int;
  v.run = run;
  return v;
}

// The number is the signed offset for Vertical and the extension number for Extension; the other
// modes leave it at 0.
HuffValue mode_value(ModeKind kind, std::int32_t value = 0) {
  HuffValue v;
  v.kind = HuffValue::Kind::Mode;
  v.mode = Mode{kind, value};
  return v;
}

HuffValue text_value(const char* text) {
  HuffValue v;
  v.kind = HuffValue::Kind::Uncompressed;
  v.text = text;
  return v;
}

// Merges one colour's table with the shared extended codes. The extended codes all start with
// seven zeros and no code of either colour does, so the two sets cannot collide. N is deduced from
// the array, so rows added to a table are picked up without further change.
template <std::size_t N>
HuffNode run_tree(const RunCode (&codes)[N]) {
  HuffNode root;
  for (const RunCode& c : codes) root.add(int_value(c.run), c.code);
  for (const RunCode& c : kExtendedCodes) root.add(int_value(c.run), c.code);
  return root;
}

// A Vertical value tells how many pixels the changing element lies from the reference line's one,
// positive to the right: "011" is one pixel right, "010" one pixel left.
HuffNode build_mode_tree() {
  HuffNode root;
  root.add(mode_value(ModeKind::Vertical, 0), "1");
  root.add(mode_value(ModeKind::Vertical, 1), "011");
  root.add(mode_value(ModeKind::Vertical, -1), "010");
  root.add(mode_value(ModeKind::Horizontal), "001");
  root.add(mode_value(ModeKind::Pass), "0001");
  root.add(mode_value(ModeKind::Vertical, 2), "000011");
  root.add(mode_value(ModeKind::Vertical, -2), "000010");
  root.add(mode_value(ModeKind::Vertical, 3), "0000011");
  root.add(mode_value(ModeKind::Vertical, -3), "0000010");
  root.add(mode_value(ModeKind::Uncompressed), "0000001111");
  // The seven extensions share the prefix "0000001", and the three bits after it hold the number
  // less one: "000" gives 1 and "110" gives 7. The remaining pattern, "111", is the Uncompressed
  // mode above.
  root.add(mode_value(ModeKind::Extension, 1), "0000001000");
  root.add(mode_value(ModeKind::Extension, 2), "0000001001");
  root.add(mode_value(ModeKind::Extension, 3), "0000001010");
  root.add(mode_value(ModeKind::Extension, 4), "0000001011");
  root.add(mode_value(ModeKind::Extension, 5), "0000001100");
  root.add(mode_value(ModeKind::Extension, 6), "0000001101");
  root.add(mode_value(ModeKind::Extension, 7), "0000001110");
  // Two end-of-line codes of eleven zeros and a one, matched as a single 24-bit code. Every other
  // mode code has a one among its first seven bits, so this path stays free; a single end-of-line
  // code stops at a branch, not at a leaf.
  root.add(mode_value(ModeKind::Eofb), "000000000001000000000001");
  return root;
}

// The first five texts equal their codes, while "000001" stands for five zeros, its closing one
// not being part of the text. Codes that start with six or more zeros give a text marked with a
// leading T, and their last bit selects the digit after it: "00000011" gives "T00" and "00000010"
// gives "T10".
HuffNode build_uncompressed_tree() {
  HuffNode root;
  root.add(text_value("1"), "1");
  root.add(text_value("01"), "01");
  root.add(text_value("001"), "001");
  root.add(text_value("0001"), "0001");
  root.add(text_value("00001"), "00001");
  root.add(text_value("00000"), "000001");
  root.add(text_value("T00"), "00000011");
  root.add(text_value("T10"), "00000010");
  root.add(text_value("T000"), "000000011");
  root.add(text_value("T100"), "000000010");
  root.add(text_value("T0000"), "0000000011");
  root.add(text_value("T1000"), "0000000010");
  root.add(text_value("T00000"), "00000000011");
  root.add(text_value("T10000"), "00000000010");
  return root;
}

}  // namespace

// Function-local statics: each tree is built by its first user, safely under concurrent first
// use, and never destroyed before the process ends.
const HuffNode& mode_tree() {
  // If building throws, the static stays uninitialised and the next call builds the tree again.
  static const HuffNode* tree = new HuffNode(build_mode_tree());
  return *tree;
}
const HuffNode& white_tree() {
  static const HuffNode* tree = new HuffNode(run_tree(kWhiteCodes));
  return *tree;
}
const HuffNode& black_tree() {
  static const HuffNode* tree = new HuffNode(run_tree(kBlackCodes));
  return *tree;
}
const HuffNode& uncompressed_tree() {
  static const HuffNode* tree = new HuffNode(build_uncompressed_tree());
  return *tree;
}

}  // namespace quarnel::ccitt
