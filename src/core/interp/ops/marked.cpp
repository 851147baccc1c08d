// Marked content: the tag and property map of BDC.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "interp/interpreter_core.hpp"
#include "interp/property_lists.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

// Content values nest no deeper than the content parser allows, so this recursion is bounded.
std::optional<PDFStackValue> token_to_stackvalue(const OperandTape& tape, std::uint32_t i) {
  const auto& s = tape.slot(i);
  switch (s.kind) {
    case OperandKind::Int: return PDFStackValue(s.integer);
    case OperandKind::Real: return PDFStackValue(s.real);
    case OperandKind::Bool: return PDFStackValue(s.boolean);
    case OperandKind::Name:
      return PDFStackValue(PDFStackValue::Name{content_name_text(tape.bytes(s))});
    case OperandKind::String:
      return PDFStackValue(PDFStackValue::String{std::string(tape.bytes(s))});
    case OperandKind::Keyword: return std::nullopt;
    case OperandKind::Array: {
      PDFStackValue::Array a;
      for (std::uint32_t k = i + 1; k < i + 1 + s.len; k = tape.skip(k)) {
        if (auto v = token_to_stackvalue(tape, k)) a.items.push_back(std::move(*v));
      }
      return PDFStackValue(std::move(a));
    }
    case OperandKind::Dict: {
      StackDictBuilder b;
      for_each_dict_entry(tape, i, [&](std::string_view key, std::uint32_t v) {
        if (auto val = token_to_stackvalue(tape, v)) b.add(content_name_text(key), std::move(*val));
      });
      return PDFStackValue(PDFStackValue::Dict{b.take()});
    }
  }
  return std::nullopt;
}

}  // namespace

const PDFStackDict& InterpreterCore::named_properties(const PDFObject& entry,
                                                      std::shared_ptr<const void> owner,
                                                      const SourceKey* place) {
  // Never destroyed: another thread may still be reading pages while the process ends.
  static const PDFStackDict& kNone = *new PDFStackDict();
  auto [it, inserted] = named_properties_.try_emplace(&entry);
  if (inserted) {
    it->second.hold = std::move(owner);
    PropertyListCache* cache = doc != nullptr ? doc->property_lists() : nullptr;
    if (cache == nullptr) {
      if (!own_property_lists_) own_property_lists_ = std::make_unique<PropertyListCache>();
      cache = own_property_lists_.get();
    }
    it->second.list = convert_property_list(entry, place, doc, cache, cancel_);
  }
  const ConvertedValue* list = it->second.list.get();
  const PDFStackValue::Dict* d = list != nullptr && list->value ? list->value->if_dict() : nullptr;
  return d != nullptr ? d->entries : kNone;
}

const PDFStackDict* InterpreterCore::prepare_BDC(Operands& args, std::string* tag,
                                                 PDFStackDict* given) {
  auto prop = args.pop();
  auto name = args.pop_name();
  if (!name) return nullptr;
  *tag = content_name_text(*name);
  given->clear();
  if (!prop) return given;
  const auto& tape = args.tape();
  const auto& s = tape.slot(*prop);
  if (s.kind == OperandKind::Dict) {
    if (auto v = token_to_stackvalue(tape, *prop)) *given = std::move(v->if_dict()->entries);
  } else if (s.kind == OperandKind::Name) {
    // The named property list of the current resources.
    const PDFObject* given_lists = resources->get("Properties");
    const PDFObject* lists = given_lists;
    std::shared_ptr<const void> hold = resources;
    if (lists && lists->if_ref()) {
      std::shared_ptr<const PDFObject> named = doc ? doc->resolve(*lists->if_ref()) : nullptr;
      lists = named.get();
      hold = std::move(named);
    }
    const PDFDict* d = lists ? lists->if_dict() : nullptr;
    if (!d) return given;
    std::string_view key_bytes = tape.bytes(s);
    const PDFDict::Entry* found = d->entry(name_text_from_bytes(key_bytes));
    const bool ascii = std::all_of(key_bytes.begin(), key_bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!found && !ascii) {
      // Whatever text form the dictionary's reader gave the name, equal bytes match.
      for (const auto& e : *d) {
        if (name_bytes_from_text(e.first) == key_bytes || e.first == key_bytes) {
          found = &e;
          break;
        }
      }
    }
    if (!found) return given;
    // Where the list is written: a list of its own is found by its object, one written in place
    // by the Properties dictionary's place and its name there.
    const std::optional<SourceKey> place =
        place_of(place_of(scope->place, "Properties", *given_lists), found->first, found->second);
    return &named_properties(found->second, std::move(hold), place ? &*place : nullptr);
  }
  return given;
}

}  // namespace quarnel
