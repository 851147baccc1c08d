#include "interp/form_program.hpp"

#include <algorithm>
#include <utility>

namespace quarnel {

namespace {

bool holds_bytes(const OperandSlot& s) {
  return s.kind == OperandKind::Name || s.kind == OperandKind::String ||
         s.kind == OperandKind::Keyword;
}

// Spare room left in a kept vector past which it is shrunk to size.
constexpr std::size_t kSpareBytesKept = 128;

template <typename V>
void shrink_if_spare(V& v) {
  if ((v.capacity() - v.size()) * sizeof(v[0]) > kSpareBytesKept) v.shrink_to_fit();
}

}  // namespace

FormProgram::FormProgram(PdfBytes content, PDFContentParser::ColorSpaceLookup lookup)
    : content_size_(content.size()), failed_(false) {
  std::vector<PdfBytes> streams;
  streams.push_back(std::move(content));
  parser_ = std::make_unique<PDFContentParser>(std::move(streams));
  parser_->set_colorspace_lookup(std::move(lookup));
}

FormProgram::Step FormProgram::step(std::size_t i) const {
  const Kept& k = steps_[i];
  Step s;
  s.kind = k.kind;
  s.tag = k.tag;
  s.tape = &tape_;
  s.first = i == 0 ? 0 : steps_[i - 1].roots_end;
  s.end = k.roots_end;
  if (k.kind == StepKind::InlineImage) {
    const ImageData& d = images_[k.image];
    s.image = std::span<const std::uint8_t>(image_bytes_).subspan(d.off, d.len);
  }
  return s;
}

bool FormProgram::read(std::uint64_t* lexed) {
  if (!parser_) return false;
  // The operands of the step before are dropped only now: a step run from the reader
  // (`pending`) borrows them until the next read.
  parser_->clear_operands();
  pending_ = parser_->next_operation();
  const std::uint64_t now = parser_->bytes_lexed();
  *lexed += now - lexed_so_far_;
  lexed_so_far_ = now;
  cost_known_ = false;
  if (pending_ == PDFContentParser::Step::End) {
    parser_.reset();
    // What is kept stays for the page: spare room worth a reallocation goes back. A small
    // form's few spare slots do not, so thousands of small forms cost no extra copy each.
    shrink_if_spare(steps_);
    shrink_if_spare(tape_.slots_);
    shrink_if_spare(tape_.bytes_);
    shrink_if_spare(tape_.roots_);
    shrink_if_spare(images_);
    shrink_if_spare(image_bytes_);
    return false;
  }
  return true;
}

namespace {

// Whether the tape holds the roots' slots alone, in order (an operator's operands, which is the
// common case: no value is still open), so that its slots and bytes can be taken whole.
bool roots_fill_tape(const OperandTape& t) {
  std::uint32_t at = 0;
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (t.root(r) != at) return false;
    at = t.skip(at);
  }
  return at == t.slot_count();
}

}  // namespace

std::uint64_t FormProgram::pending_cost() const {
  if (!cost_known_) {
    pending_fills_ = roots_fill_tape(parser_->operands());
    pending_cost_ = cost_of_pending(pending_fills_);
    cost_known_ = true;
  }
  return pending_cost_;
}

std::uint64_t FormProgram::cost_of_pending(bool fills) const {
  const OperandTape& from = parser_->operands();
  std::uint64_t cost = sizeof(Kept) + from.size() * sizeof(std::uint32_t);
  if (pending_ == PDFContentParser::Step::InlineImage)
    cost += sizeof(ImageData) + parser_->inline_image_data().size();
  if (fills)
    return cost + std::uint64_t{from.slot_count()} * sizeof(OperandSlot) + from.bytes_.size();
  for (std::size_t r = 0; r < from.size(); ++r) {
    const std::uint32_t first = from.root(r);
    const std::uint32_t end = from.skip(first);
    cost += std::uint64_t{end - first} * sizeof(OperandSlot);
    for (std::uint32_t i = first; i < end; ++i) {
      const OperandSlot& s = from.slot(i);
      if (holds_bytes(s)) cost += s.len;
    }
  }
  return cost;
}

void FormProgram::reserve_for_content() {
  // A step takes at least two bytes of content ("q\n"), an operand as many ("0 "): room for a
  // quarter of the content's bytes in each, within a cap, so that a small form's program is
  // allocated once rather than grown a step at a time.
  const std::size_t guess =
      static_cast<std::size_t>(std::min<std::uint64_t>(content_size_ / 4 + 1, kReservedSteps));
  steps_.reserve(guess);
  tape_.roots_.reserve(2 * guess);
  tape_.slots_.reserve(2 * guess);
}

void FormProgram::keep() {
  const std::uint64_t cost = pending_cost();
  if (steps_.capacity() == 0) reserve_for_content();
  const OperandTape& from = parser_->operands();
  if (pending_fills_) {
    const std::uint32_t slot_base = tape_.slot_count();
    const std::uint64_t byte_base = tape_.bytes_.size();
    for (std::size_t r = 0; r < from.size(); ++r) tape_.roots_.push_back(slot_base + from.root(r));
    tape_.slots_.insert(tape_.slots_.end(), from.slots_.begin(), from.slots_.end());
    tape_.bytes_.append(from.bytes_);
    // An array's or dictionary's slot counts its members, which follow it here as there.
    for (std::size_t i = slot_base; i < tape_.slots_.size(); ++i)
      if (holds_bytes(tape_.slots_[i])) tape_.slots_[i].off += byte_base;
  } else {
    for (std::size_t r = 0; r < from.size(); ++r) {
      const std::uint32_t first = from.root(r);
      const std::uint32_t end = from.skip(first);
      tape_.roots_.push_back(tape_.slot_count());
      for (std::uint32_t i = first; i < end; ++i) {
        OperandSlot s = from.slot(i);
        if (holds_bytes(s))
          s.off = s.len > 0 ? tape_.push_bytes(from.bytes(s)) : tape_.bytes_.size();
        tape_.slots_.push_back(s);
      }
    }
  }
  Kept k{static_cast<std::uint32_t>(tape_.roots_.size()), 0, parser_->op_tag(),
         StepKind::Operator};
  if (pending_ == PDFContentParser::Step::InlineImage) {
    const std::vector<std::uint8_t>& data = parser_->inline_image_data();
    k.kind = StepKind::InlineImage;
    k.tag = KeywordTag::Unknown;
    k.image = static_cast<std::uint32_t>(images_.size());
    images_.push_back({image_bytes_.size(), data.size()});
    image_bytes_.insert(image_bytes_.end(), data.begin(), data.end());
  }
  steps_.push_back(k);
  kept_bytes_ += cost;
}

FormProgram::Step FormProgram::pending() {
  whole_ = false;
  Step s;
  s.kind = pending_ == PDFContentParser::Step::InlineImage ? StepKind::InlineImage
                                                           : StepKind::Operator;
  s.tag = parser_->op_tag();
  s.tape = &parser_->operands();
  s.first = 0;
  s.end = s.tape->size();
  s.image = parser_->inline_image_data();
  return s;
}

}  // namespace quarnel
