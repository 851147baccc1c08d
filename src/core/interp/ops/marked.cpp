// Marked content: the tag and property map of BDC.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "interp/interpreter_core.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

// Collects entries so that a later duplicate key replaces the earlier value, in linear time.
class StackDictBuilder {
 public:
  void add(std::string key, PDFStackValue v) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), std::move(v));
    } else {
      entries_[it->second].second = std::move(v);
    }
  }
  PDFStackDict take() { return std::move(entries_); }

 private:
  PDFStackDict entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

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

// A reference met again on the current path, or a value nested past the limit, converts to
// nothing, so that property lists that contain themselves end; so does every value once the
// page's budget of them is spent.
std::optional<PDFStackValue> InterpreterCore::object_to_stackvalue(
    const PDFObject& obj, std::size_t depth, std::vector<std::uint32_t>& path) {
  if (depth >= limits::kMaxNesting || property_values_left_ == 0) return std::nullopt;
  --property_values_left_;
  switch (obj.type()) {
    case PDFObject::Type::Null:
    case PDFObject::Type::Stream: return std::nullopt;
    case PDFObject::Type::Bool: return PDFStackValue(*obj.if_bool());
    case PDFObject::Type::Int: return PDFStackValue(*obj.if_int());
    case PDFObject::Type::Real: return PDFStackValue(*obj.if_real());
    case PDFObject::Type::Name: return PDFStackValue(PDFStackValue::Name{*obj.if_name()});
    case PDFObject::Type::String: return PDFStackValue(PDFStackValue::String{*obj.if_string()});
    case PDFObject::Type::Array: {
      PDFStackValue::Array a;
      for (const auto& e : *obj.if_array()) {
        if (auto v = object_to_stackvalue(e, depth + 1, path)) a.items.push_back(std::move(*v));
      }
      return PDFStackValue(std::move(a));
    }
    case PDFObject::Type::Dict: {
      StackDictBuilder b;
      for (const auto& [k, e] : *obj.if_dict()) {
        if (auto v = object_to_stackvalue(e, depth + 1, path)) b.add(k, std::move(*v));
      }
      return PDFStackValue(PDFStackValue::Dict{b.take()});
    }
    case PDFObject::Type::Ref: {
      const PDFObjRef r = *obj.if_ref();
      if (!doc || std::find(path.begin(), path.end(), r.objid) != path.end()) return std::nullopt;
      auto res = doc->resolve(r);
      if (!res) return std::nullopt;
      path.push_back(r.objid);
      auto out = object_to_stackvalue(*res, depth + 1, path);
      path.pop_back();
      return out;
    }
  }
  return std::nullopt;
}

const PDFStackDict& InterpreterCore::named_properties(const PDFObject& entry,
                                                      std::shared_ptr<const void> owner) {
  std::shared_ptr<const void> hold = std::move(owner);
  const PDFObject* target = &entry;
  std::vector<std::uint32_t> path;
  if (const PDFObjRef* r = entry.if_ref()) {
    std::shared_ptr<const PDFObject> named = doc ? doc->resolve(*r) : nullptr;
    if (!named) {
      // Never destroyed: another thread may still be reading pages while the process ends.
      static const PDFStackDict& kNone = *new PDFStackDict();
      return kNone;
    }
    target = named.get();
    hold = std::move(named);
    path.push_back(r->objid);
  }
  auto [it, inserted] = named_properties_.try_emplace(target);
  if (inserted) {
    it->second.hold = std::move(hold);
    if (target->if_dict() != nullptr) {
      if (auto v = object_to_stackvalue(*target, path.empty() ? 0 : 1, path); v && v->if_dict())
        it->second.props = std::move(v->if_dict()->entries);
    }
  }
  return it->second.props;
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
    const PDFObject* lists = resources->get("Properties");
    std::shared_ptr<const void> hold = resources;
    if (lists && lists->if_ref()) {
      std::shared_ptr<const PDFObject> named = doc ? doc->resolve(*lists->if_ref()) : nullptr;
      lists = named.get();
      hold = std::move(named);
    }
    const PDFDict* d = lists ? lists->if_dict() : nullptr;
    if (!d) return given;
    std::string_view key_bytes = tape.bytes(s);
    const PDFObject* entry = d->get(name_text_from_bytes(key_bytes));
    const bool ascii = std::all_of(key_bytes.begin(), key_bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!entry && !ascii) {
      // Whatever text form the dictionary's reader gave the name, equal bytes match.
      for (const auto& [k, v] : *d) {
        if (name_bytes_from_text(k) == key_bytes || k == key_bytes) {
          entry = &v;
          break;
        }
      }
    }
    if (!entry) return given;
    return &named_properties(*entry, std::move(hold));
  }
  return given;
}

}  // namespace quarnel
