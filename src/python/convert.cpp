#include "convert.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "document/page.hpp"
#include "interruptible.hpp"
#include "limits.hpp"
#include "ps_names.hpp"
#include "process_objects.hpp"
#include "py_stream.hpp"
#include "shared_values.hpp"
#include "utils/made_counts.hpp"

namespace quarnel::python {

namespace {

py::str utf8_str(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::bytes bytes_of(std::string_view data) { return py::bytes(data.data(), data.size()); }

py::object objref_cls() { return py::reinterpret_steal<py::object>(objref_class()); }

// Read as the page-tree walk reads a node's type, so that every page it finds is kept.
bool is_page_tree_node(const PDFObject& obj, const PDFDocument& doc) {
  const PDFDict* d = obj.if_dict();
  SharedObject hold;
  const std::string* name = d != nullptr ? type_name_in(d->get("Type"), doc, hold) : nullptr;
  return name != nullptr && (*name == "Page" || *name == "Pages");
}

// One top-level conversion of document objects. The vexolith classes are looked up on first
// use and kept only until the conversion ends.
struct DocConversion {
  const PDFDocument* doc;
  VisitedSet& visited;
  ConvertOptions options;
  py::handle py_doc;
  ValueBudget* budget;
  SharedRefValues* shared;
  // Whether the caller reads `visited` once the conversion is done; when it does not, a shared
  // value that is the whole conversion need not count what it expanded as met.
  bool visited_read_after;
  py::object psliteral_cls;
  py::object objref_cls;

  py::object name(const std::string& text) {
    if (!options.name_as_psliteral) return utf8_str(text);
    if (!psliteral_cls) psliteral_cls = py::reinterpret_steal<py::object>(psliteral_class());
    return psliteral_cls(bytes_of(text));
  }

  // Integers of long arrays, one object each: width arrays repeat a few hundred values tens of
  // thousands of times, and an object for each item would cost four times the list that holds
  // them. Python's own cache stops at 256. Only arrays at least as long as the table is take
  // from it, so that its making is a small part of theirs.
  static constexpr std::int64_t kSharedInts = 4096;
  std::vector<py::object> ints{};
  bool long_numbers = false;  // the value begun now is an item of such an array

  py::object int_value(std::int64_t v) {
    if (v <= 256 || v >= kSharedInts) return py::int_(v);
    if (ints.empty()) ints.resize(static_cast<std::size_t>(kSharedInts));
    py::object& o = ints[static_cast<std::size_t>(v)];
    if (!o) o = py::int_(v);
    return o;
  }

  py::object objref(std::uint32_t objid) {
    if (!objref_cls) objref_cls = quarnel::python::objref_cls();
    return objref_cls(py_doc ? py::reinterpret_borrow<py::object>(py_doc) : py::none(), objid);
  }

  // Where a value sits, for `keep_page_tree_refs`: the value of a "Kids" entry (an array, or a
  // reference to one), or an element of such an array.
  enum class Place : std::uint8_t { Other, KidsValue, KidsItem };

  // A reference whose value no page holds yet, being expanded in place: kept for the pages once
  // its frame is done, unless what it expanded there differs from what it expands on its own.
  struct Span {
    PDFObjRef ref;
    std::uint32_t visited_start;  // visited.size() when it began: later meetings are its own
    std::size_t log_start;        // where its references start in `log`
    std::size_t made_start;       // `made` before its reference was made
    // The earliest meeting order of a reference met again within it (a reference it met before
    // it began makes it differ).
    std::uint32_t earliest_met = UINT32_MAX;
  };
  std::vector<Span> spans{};
  // While sharing: the references expanded, in order, and the values made. A chain's first
  // link is logged with kChainStart: every link after it up to the chain's end counts as
  // expanded with it. A link met one by one is logged with kChainLink, so that a conversion
  // taking the value meets its chain one by one too.
  std::vector<std::uint64_t> log{};
  std::size_t made = 0;
  // Generation numbers fit in 16 bits, so these bits of a key are free.
  static constexpr std::uint64_t kChainStart = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kChainLink = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kFlags = kChainStart | kChainLink;

  // A reference expanded in place into a container: the budget of its own, and `made` before
  // its value. Only while the conversion is bounded.
  struct Unit {
    std::size_t left;
    std::size_t made_start;
  };
  std::vector<Unit> units{};

  // The budget the next value counts against: that of the innermost reference expanded in
  // place, or the call's.
  std::size_t* left() {
    if (!units.empty()) return &units.back().left;
    return budget != nullptr ? &budget->left : nullptr;
  }
  void spend(std::size_t n) {
    if (std::size_t* l = left()) *l -= std::min(*l, n);
  }

  // The chains this conversion met, by the chain's root: the links it went in at, each passed
  // over to the chain's end; or, once a second way into one chain was met, every link followed
  // and met one by one, as where no chain was known (`walked`).
  struct Chain {
    bool walked = false;
    std::vector<std::uint64_t> starts{};
  };
  std::unordered_map<std::uint32_t, Chain> chains{};

  static std::uint64_t key_of(const PDFObjRef& r) {
    return (std::uint64_t{r.objid} << 32) | r.genno;
  }

  void visit(std::uint64_t key) {
    if (visited.emplace(key, static_cast<std::uint32_t>(visited.size())).second && shared != nullptr)
      log.push_back(key);
  }
  // `key`, the first link of a chain whose links are passed over, as met.
  void visit_chain_start(std::uint64_t key, std::uint32_t root) {
    if (!visited.emplace(key, static_cast<std::uint32_t>(visited.size())).second) return;
    if (shared != nullptr) log.push_back(key | kChainStart);
    Chain& c = chains[root];
    if (c.walked) {
      walk_links(key);
    } else {
      c.starts.push_back(key);
    }
  }
  // `key`, a link of the chain `root` met one by one, as met.
  void visit_link(std::uint64_t key, std::uint32_t root) {
    walk_chain(root);
    const auto order = static_cast<std::uint32_t>(visited.size());
    if (visited.emplace(key, order).second && shared != nullptr) log.push_back(key | kChainLink);
  }
  // Every link after `start` (met already) up to the chain's end, as met when `start` was:
  // each one read as the walk without a known chain reads it.
  void walk_links(std::uint64_t start) {
    const std::uint32_t order = visited.at(start);
    std::uint32_t at = static_cast<std::uint32_t>(start >> 32);
    for (;;) {
      park_if_exiting();
      auto link = doc->getobj_shared(at);
      if (!link || !*link) return;
      const PDFObjRef* next = (*link)->if_ref();
      if (next == nullptr || visited.contains(key_of(*next))) return;
      auto to = doc->getobj_shared(next->objid);
      // The end (or where the chain is cut) is met by the walk that reaches it.
      if (!to || !*to || (*to)->if_ref() == nullptr) return;
      count_made(MadeKind::ChainStep);
      visited.emplace(key_of(*next), order);
      at = next->objid;
    }
  }
  // From now on, the links of the chain `root` are met one by one in this conversion: those
  // passed over so far are counted as met now, as they were when the chain was entered.
  Chain& walk_chain(std::uint32_t root) {
    Chain& c = chains[root];
    if (!c.walked) {
      c.walked = true;
      std::vector<std::uint64_t> starts = std::move(c.starts);
      for (std::uint64_t s : starts) walk_links(s);
    }
    return c;
  }
  // The root of the chain whose first link is the object of `key`, when it is known.
  std::optional<std::uint32_t> chain_root(std::uint64_t key) const {
    if (doc == nullptr) return std::nullopt;
    auto end = doc->follow_chain(static_cast<std::uint32_t>(key >> 32));
    if (!end) return std::nullopt;
    return end->root;
  }
  // Whether a key of a shared value's expanded references was met in this conversion: for a
  // chain's first link, the link itself or any link after it.
  bool met(std::uint64_t logged) {
    const std::uint64_t key = logged & ~kFlags;
    if (visited.contains(key)) return true;
    if ((logged & kChainStart) == 0) return false;
    std::optional<std::uint32_t> root = chain_root(key);
    if (!root || !chains.contains(*root)) return false;
    walk_chain(*root);
    // Its links up to the end, looked at one by one (its end is logged on its own).
    std::uint32_t at = static_cast<std::uint32_t>(key >> 32);
    std::unordered_set<std::uint32_t> seen{at};
    for (;;) {
      park_if_exiting();
      auto link = doc->getobj_shared(at);
      if (!link || !*link) return false;
      const PDFObjRef* next = (*link)->if_ref();
      if (next == nullptr || !seen.insert(next->objid).second) return false;
      auto to = doc->getobj_shared(next->objid);
      if (!to || !*to || (*to)->if_ref() == nullptr) return false;
      if (visited.contains(key_of(*next))) return true;
      at = next->objid;
    }
  }
  // A key of a shared value's expanded references, as met now.
  void revisit(std::uint64_t logged) {
    if ((logged & kFlags) == 0) return visit(logged);
    const std::uint64_t key = logged & ~kFlags;
    if (std::optional<std::uint32_t> root = chain_root(key)) {
      if ((logged & kChainStart) != 0) return visit_chain_start(key, *root);
      return visit_link(key, *root);
    }
    visit(key);
  }

  void met_again(std::uint32_t order) {
    if (!spans.empty()) spans.back().earliest_met = std::min(spans.back().earliest_met, order);
  }
  // The span that ended with `value`: kept when it is what its reference makes on its own. What
  // it met again counts for the span around it too.
  void end_span(const Span& s, const py::object& value) {
    met_again(s.earliest_met);
    if (s.earliest_met < s.visited_start || !SharedValues::keeps(value)) return;
    ExpandedRefs expanded(std::span<const std::uint64_t>(log).subspan(s.log_start));
    shared->keep(s.ref, SharedRefValues::Value{value, std::move(expanded), made - s.made_start});
  }

  // A value that needs no frame of its own, or nothing after pushing a frame for a container.
  // References are followed here in a loop, so a chain of any length costs no native stack;
  // only nesting inside one object counts towards the nesting limit (a fetched object starts
  // at depth 0). The visited set ends every chain.
  // Every call makes one value.
  std::optional<py::object> begin(const PDFObject* obj, SharedObject hold, std::size_t depth,
                                  Place place = Place::Other) {
    park_if_exiting();
    std::size_t* budget_left = left();
    // Past the budget a reference stays a reference, whole.
    const bool spent = budget_left != nullptr && *budget_left == 0;
    if (!spent) spend(1);
    ++made;
    // Only the reference as written is looked for among the shared values: the links of a chain
    // it leads through are expanded by the conversion that made its shared value, once, and
    // asking for each link's own value would nest one conversion per link.
    bool as_written = true;
    std::optional<Span> span;
    // Where a known chain is passed over: a reference to its end.
    PDFObject chain_end;
    while (const PDFObjRef* r = obj->if_ref()) {
      if (!options.resolve_refs || place == Place::KidsItem || spent) return objref(r->objid);
      const std::uint64_t key = key_of(*r);
      // Expanded already in this conversion: a shared object, or one that closes a cycle.
      // Expanding it again would make values that contain themselves or copies without end.
      if (auto seen = visited.find(key); seen != visited.end()) {
        met_again(seen->second);
        return objref(r->objid);
      }
      if (doc == nullptr) return py::none();
      auto fetched = doc->getobj_shared(r->objid);
      if (!fetched || !*fetched) return py::none();
      if (options.keep_page_tree_refs && is_page_tree_node(**fetched, *doc)) return objref(r->objid);
      // A value under "Kids" converts apart (its items stay references), so it is not shared.
      if (shared != nullptr && place == Place::Other && as_written &&
          !(options.whole_shared_apart && stack.empty())) {
        bool held = false;
        if (auto v = take_shared(*r, key, held)) return std::move(*v);
        if (!held)
          span = Span{*r, static_cast<std::uint32_t>(visited.size()), log.size(), made - 1};
      }
      as_written = false;
      if ((*fetched)->if_ref() != nullptr) {
        // A link of a chain. The first way into a chain goes straight to its end, which the
        // document keeps for every link once one reader followed the chain; a second way into
        // the same chain meets its links one by one, so that the first link it shares with a
        // way met before stays a reference, as it does where no chain is known.
        if (std::optional<PDFDocument::ChainEnd> end = doc->follow_chain(r->objid)) {
          auto known = chains.find(end->root);
          if (known == chains.end()) {
            count_made(MadeKind::ChainStep);
            const std::uint32_t order = static_cast<std::uint32_t>(visited.size());
            visit_chain_start(key, end->root);
            if (end->cycle) {
              met_again(order);
              return objref(end->end);
            }
            chain_end = PDFObject::make_ref(PDFObjRef{end->end, end->end_genno});
            obj = &chain_end;
            continue;
          }
          walk_chain(end->root);
          // Passed over by a way into the chain met before: met already.
          if (auto seen = visited.find(key); seen != visited.end()) {
            met_again(seen->second);
            return objref(r->objid);
          }
          count_made(MadeKind::ChainStep);
          visit_link(key, end->root);
        } else {
          count_made(MadeKind::ChainStep);
          visit(key);
        }
      } else {
        visit(key);
      }
      hold = std::move(*fetched);
      obj = hold.get();
      depth = 0;
    }
    auto done = [&](py::object v) -> std::optional<py::object> {
      if (span) end_span(*span, v);
      return v;
    };
    // Past the nesting limit a value converts as an unfetchable reference does: to None.
    if (depth > limits::kMaxNesting) return done(py::none());
    // A container reached through a reference fills under a budget of its own.
    const bool unit = !as_written && budget != nullptr;
    switch (obj->type()) {
      case PDFObject::Type::Null: return done(py::none());
      case PDFObject::Type::Bool: return done(py::bool_(*obj->if_bool()));
      case PDFObject::Type::Int:
        return done(long_numbers ? int_value(*obj->if_int()) : py::int_(*obj->if_int()));
      case PDFObject::Type::Real: return done(py::float_(*obj->if_real()));
      case PDFObject::Type::Name: return done(name(*obj->if_name()));
      case PDFObject::Type::String: return done(bytes_of(*obj->if_string()));
      case PDFObject::Type::Array: {
        if (const PDFNumbers* numbers = obj->if_numbers()) {
          stack.push_back(Frame{nullptr, numbers, nullptr, nullptr, std::move(hold),
                                py::list(numbers->size()), 0, depth, {},
                                place == Place::KidsValue, span.has_value(), unit});
          break;
        }
        const PDFArray* items = obj->if_array();
        stack.push_back(Frame{items, nullptr, nullptr, nullptr, std::move(hold),
                              py::list(items->size()), 0, depth, {}, place == Place::KidsValue,
                              span.has_value(), unit});
        break;
      }
      case PDFObject::Type::Dict:
        stack.push_back(Frame{nullptr, nullptr, obj->if_dict(), nullptr, std::move(hold),
                              py::dict(), 0, depth, {}, false, span.has_value(), unit});
        break;
      case PDFObject::Type::Stream: {
        const PDFStream* s = obj->if_stream();
        stack.push_back(Frame{nullptr, nullptr, &s->attrs, s, std::move(hold), py::dict(), 0,
                              depth, {}, false, span.has_value(), unit});
        break;
      }
      case PDFObject::Type::Ref: return py::none();
    }
    if (span) spans.push_back(*span);
    // The value itself counted already against the budget around it.
    if (unit) units.push_back(Unit{limits::kMaxConvertedValuesPerCall - 1, made - 1});
    return std::nullopt;
  }

  // The shared value for `r` where it makes what expanding `r` here would: it was made for this
  // very reference and expands none that this conversion met already. The references it
  // expanded then count as met, and the values it made are charged to the budget in full,
  // whoever made them. `held` tells whether a value is held for `r` at all.
  std::optional<py::object> take_shared(const PDFObjRef& r, std::uint64_t key, bool& held) {
    std::optional<SharedRefValues::Value> v = shared->find(r, held);
    if (!v || !v->expanded || (v->expanded.front() & ~kFlags) != key) return std::nullopt;
    if (!visited.empty()) {
      for (std::uint64_t k : v->expanded.all())
        if (met(k)) return std::nullopt;
    }
    // A value that is the whole conversion leaves nothing after it to meet these again.
    if (visited_read_after || !stack.empty()) {
      for (std::uint64_t k : v->expanded.all()) revisit(k);
    }
    made += v->counted - 1;  // `begin` counted this value already
    if (std::size_t* l = left()) {
      ++*l;  // `begin` counted this value already (the budget was not spent)
      *l -= std::min(*l, v->counted);
    }
    return std::move(v->value);
  }

  // One container being filled: the array, dictionary or stream (whose attributes are the
  // dictionary), what keeps it alive, and the position of the child being converted.
  struct Frame {
    const PDFArray* array;    // or
    const PDFNumbers* numbers;  // (an array kept as numbers, read without making its items), or
    const PDFDict* dict;      // (a stream's attributes when `stream` is set)
    const PDFStream* stream;
    SharedObject hold;
    py::object out;
    std::size_t index;
    std::size_t depth;
    py::object key;  // the dictionary key of the child being converted
    bool kids;       // an array under a "Kids" key: its references stay references
    bool span;       // the value of the last of `spans`
    bool unit;       // the value of the last of `units`
  };
  std::vector<Frame> stack{};

  void store(Frame& f, py::object v) {
    if (f.array != nullptr || f.numbers != nullptr) {
      PyList_SET_ITEM(f.out.ptr(), static_cast<Py_ssize_t>(f.index), v.release().ptr());
    } else if (PyDict_SetItem(f.out.ptr(), f.key.ptr(), v.ptr()) != 0) {
      throw py::error_already_set();
    }
    ++f.index;
  }

  py::object convert(const PDFObject& obj, std::size_t depth) {
    const std::size_t made_before = made;
    py::object v;
    if (auto first = begin(&obj, nullptr, depth)) {
      v = std::move(*first);
    } else {
      v = run();
    }
    if (budget != nullptr) budget->used += made - made_before;
    return v;
  }

  // Fills the frames on the stack until the first one is done; returns its value.
  py::object run() {
    const std::size_t base = stack.size() - 1;
    for (;;) {
      Frame& f = stack.back();
      const PDFObject* child = nullptr;
      // The item of an array kept as numbers: a number, which begin() converts at once.
      PDFObject number;
      Place place = Place::Other;
      if (f.array != nullptr) {
        if (f.index < f.array->size()) child = &(*f.array)[f.index];
        if (f.kids) place = Place::KidsItem;
      } else if (f.numbers != nullptr) {
        if (f.index < f.numbers->size()) {
          number = f.numbers->item(f.index);
          child = &number;
        }
        if (f.kids) place = Place::KidsItem;
      } else if (f.index < f.dict->size()) {
        const auto& entry = *(f.dict->begin() + static_cast<std::ptrdiff_t>(f.index));
        f.key = utf8_str(entry.first);
        child = &entry.second;
        if (options.keep_page_tree_refs && entry.first == "Kids") place = Place::KidsValue;
      }
      if (child != nullptr) {
        // `f` may move when a frame is pushed: the child stays valid, its owner is held.
        const std::size_t at = stack.size() - 1;
        std::optional<py::object> v;
        {
          struct Item {
            bool& flag;
            ~Item() { flag = false; }
          } item{long_numbers};
          const std::size_t items = f.numbers != nullptr ? f.numbers->size()
                                    : f.array != nullptr  ? f.array->size()
                                                          : 0;
          long_numbers = items >= static_cast<std::size_t>(kSharedInts);
          v = begin(child, nullptr, f.depth + 1, place);
        }
        if (v) store(stack[at], std::move(*v));
        continue;
      }
      py::object done = std::move(f.out);
      if (f.stream != nullptr) done = make_py_stream(*f.stream, done, py_doc);
      if (f.unit) {
        // Everything it made counts in full against the budget around it.
        const std::size_t n = made - units.back().made_start;
        units.pop_back();
        spend(n - 1);
      }
      if (f.span) {
        const Span s = spans.back();
        spans.pop_back();
        end_span(s, done);
      }
      stack.pop_back();
      if (stack.size() == base) return done;
      store(stack.back(), std::move(done));
    }
  }

  py::dict dict(const PDFDict& d) {
    stack.push_back(
        Frame{nullptr, nullptr, &d, nullptr, nullptr, py::dict(), 0, 0, {}, false, false, false});
    const std::size_t made_before = made;
    py::dict out = py::reinterpret_steal<py::dict>(run().release());
    if (budget != nullptr) budget->used += made - made_before;
    return out;
  }
};

}  // namespace

py::object pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument* doc,
                                     VisitedSet& visited, ConvertOptions options,
                                     py::handle py_doc, ValueBudget* budget,
                                     SharedRefValues* shared) {
  DocConversion c{doc, visited, options, py_doc, budget, shared, true, {}, {}, {}};
  return c.convert(obj, 0);
}

py::dict pdf_dict_to_py_internal(const PDFDict& dict, const PDFDocument* doc, VisitedSet& visited,
                                 ConvertOptions options, py::handle py_doc) {
  DocConversion c{doc, visited, options, py_doc, nullptr, nullptr, true, {}, {}, {}};
  return c.dict(dict);
}

py::object pdf_entry_to_py_toplevel(std::string_view key, const PDFObject& value,
                                    const PDFDocument* doc, ConvertOptions options,
                                    py::handle py_doc, ValueBudget* budget,
                                    SharedRefValues* shared) {
  VisitedSet visited;
  // A page's own parent stays a reference whatever it points at.
  const bool parent = options.keep_page_tree_refs && key == "Parent" && value.if_ref() != nullptr;
  if (parent)
    return pdf_object_to_py_internal(value, doc, visited, ConvertOptions{}, py_doc, budget);
  DocConversion c{doc, visited, options, py_doc, budget, shared, false, {}, {}, {}};
  return c.convert(value, 0);
}

py::str pdf_key_to_py(std::string_view key) { return utf8_str(key); }

py::dict pdf_dict_to_py_toplevel(const PDFDict& dict, const PDFDocument* doc,
                                 ConvertOptions options, py::handle py_doc, ValueBudget* budget) {
  py::dict out;
  for (const auto& [key, value] : dict)
    out[utf8_str(key)] = pdf_entry_to_py_toplevel(key, value, doc, options, py_doc, budget);
  return out;
}

py::object pdf_object_to_py_simple(const PDFObject& obj) {
  park_if_exiting();
  switch (obj.type()) {
    case PDFObject::Type::Null: return py::none();
    case PDFObject::Type::Bool: return py::bool_(*obj.if_bool());
    case PDFObject::Type::Int: return py::int_(*obj.if_int());
    case PDFObject::Type::Real: return py::float_(*obj.if_real());
    case PDFObject::Type::Name: return intern_psliteral(*obj.if_name());
    case PDFObject::Type::String: return bytes_of(*obj.if_string());
    case PDFObject::Type::Array: {
      py::list out;
      if (const PDFNumbers* numbers = obj.if_numbers()) {
        for (std::size_t i = 0; i < numbers->size(); ++i)
          out.append(pdf_object_to_py_simple(numbers->item(i)));
        return out;
      }
      for (const PDFObject& item : *obj.if_array()) out.append(pdf_object_to_py_simple(item));
      return out;
    }
    case PDFObject::Type::Dict: {
      py::dict out;
      for (const auto& [key, value] : *obj.if_dict())
        out[intern_psliteral(key)] = pdf_object_to_py_simple(value);
      return out;
    }
    case PDFObject::Type::Stream: return py::none();
    case PDFObject::Type::Ref: {
      const PDFObjRef& r = *obj.if_ref();
      return objref_cls()(py::none(), r.objid, r.genno);
    }
  }
  return py::none();
}

py::object pstoken_to_py(const PSToken& token) {
  park_if_exiting();
  switch (token.type()) {
    case PSToken::Type::Int: return py::int_(*token.if_int());
    case PSToken::Type::Real: return py::float_(*token.if_real());
    case PSToken::Type::Bool: return py::bool_(*token.if_bool());
    case PSToken::Type::Literal: return intern_psliteral(*token.if_literal());
    case PSToken::Type::Keyword: return intern_pskeyword(token.if_keyword()->as_bytes());
    case PSToken::Type::String: return bytes_of(*token.if_string());
    case PSToken::Type::Array: {
      py::list out;
      for (const PSToken& item : *token.if_array()) out.append(pstoken_to_py(item));
      return out;
    }
    case PSToken::Type::Dict: {
      py::dict out;
      for (const auto& [key, value] : *token.if_dict()) out[utf8_str(key)] = pstoken_to_py(value);
      return out;
    }
  }
  return py::none();
}

std::optional<std::string> psliteral_name(py::handle obj) {
  auto decoded = [](const std::string& bytes) { return utf8_str(bytes).cast<std::string>(); };
  if (py::isinstance<PyPSLiteral>(obj)) return decoded(obj.cast<const PyPSLiteral&>().name);
  if (py::isinstance<PyPSKeyword>(obj)) return decoded(obj.cast<const PyPSKeyword&>().name);
  PyObject* attr = PyObject_GetAttrString(obj.ptr(), "name");
  if (attr == nullptr) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  py::object value = py::reinterpret_steal<py::object>(attr);
  if (PyBytes_Check(value.ptr())) {
    return decoded(std::string(PyBytes_AS_STRING(value.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()))));
  }
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(size));
  }
  return std::nullopt;
}

namespace {

bool is_abc_sequence(py::handle obj) {
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) return true;
  int r = PyObject_IsInstance(obj.ptr(), process_objects().sequence_abc);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// References (vexolith PDFObjRef) followed through their own document during one conversion:
// each (document, object) once, so a cycle or a reference met again gives null.
struct RefFollowing {
  py::object objref_cls = quarnel::python::objref_cls();
  std::set<std::pair<PyObject*, long long>> visited;
  std::vector<py::object> held;  // the documents and resolved values, alive while ids are compared
};

// Python containers may contain themselves or nest past any stack: conversion stops there.
// With `refs`, references are replaced by what they resolve to; past the nesting limit, content
// reached through a reference (the file's, not the caller's) gives null instead of an error.
PDFObject to_pdf(py::handle obj, std::size_t depth, RefFollowing* refs = nullptr,
                 bool from_file = false) {
  if (refs != nullptr) {
    while (true) {
      int is_ref = PyObject_IsInstance(obj.ptr(), refs->objref_cls.ptr());
      if (is_ref < 0) throw py::error_already_set();
      if (is_ref == 0) break;
      py::object doc = obj.attr("doc");
      py::object objid = obj.attr("objid");
      int overflow = 0;
      long long id = PyLong_Check(objid.ptr()) ? PyLong_AsLongLongAndOverflow(objid.ptr(), &overflow) : -1;
      if (id == -1 && PyErr_Occurred()) clear_error_unless_out_of_memory();
      if (!refs->visited.emplace(doc.ptr(), id).second) return PDFObject::null();
      refs->held.push_back(doc);
      PyObject* resolved = PyObject_CallMethod(obj.ptr(), "resolve", nullptr);
      if (resolved == nullptr) {
        clear_error_unless_out_of_memory();
        return PDFObject::null();
      }
      refs->held.push_back(py::reinterpret_steal<py::object>(resolved));
      obj = refs->held.back();
      from_file = true;
    }
  }
  if (depth > limits::kMaxNesting) {
    if (from_file) return PDFObject::null();
    raise_type_error("unsupported PDF object type: nesting deeper than " +
                     std::to_string(limits::kMaxNesting) + " levels");
  }
  PyObject* o = obj.ptr();
  if (o == Py_None) return PDFObject::null();
  if (py::isinstance<PyPDFStream>(obj)) return PDFObject::make_stream(obj.cast<const PyPDFStream&>().stream);
  if (PyBool_Check(o)) return PDFObject::make_bool(o == Py_True);
  if (PyIndex_Check(o)) {
    PyObject* index = PyNumber_Index(o);
    if (index != nullptr) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
      Py_DECREF(index);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return PDFObject::make_int(v);
    }
    clear_error_unless_out_of_memory();
  }
  if (PyFloat_Check(o) || PyLong_Check(o) || Py_TYPE(o)->tp_as_number != nullptr) {
    double v = PyFloat_AsDouble(o);
    if (!(v == -1.0 && PyErr_Occurred())) return PDFObject::make_real(v);
    clear_error_unless_out_of_memory();
  }
  if (PyBytes_Check(o)) {
    return PDFObject::make_string(std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  }
  if (auto name = psliteral_name(obj)) return PDFObject::make_name(std::move(*name));
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    // A str without a UTF-8 form (a lone surrogate) is refused: taken as a sequence, its
    // one-character items would be such strings again, without end.
    if (text == nullptr) {
      clear_error_unless_out_of_memory();
      raise_type_error("unsupported PDF object type: str without a UTF-8 form");
    }
    return PDFObject::make_name(std::string(text, static_cast<std::size_t>(size)));
  }
  if (PyDict_Check(o)) {
    std::vector<PDFDict::Entry> entries;
    for (auto item : py::reinterpret_borrow<py::dict>(obj)) {
      if (!PyUnicode_Check(item.first.ptr()))
        raise_type_error(std::string("dictionary keys must be str, not ") + Py_TYPE(item.first.ptr())->tp_name);
      std::string k = item.first.cast<std::string>();
      entries.emplace_back(std::move(k), to_pdf(item.second, depth + 1, refs, from_file));
    }
    return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
  }
  if (is_abc_sequence(obj)) {
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::error_already_set();
    PDFArray items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_GetItem(o, i);
      if (item == nullptr) throw py::error_already_set();
      py::object held = py::reinterpret_steal<py::object>(item);
      items.push_back(to_pdf(held, depth + 1, refs, from_file));
    }
    return PDFObject::make_array(std::move(items));
  }
  raise_type_error("unsupported PDF object type");
}

}  // namespace

PDFObject py_to_pdf_object(py::handle obj) { return to_pdf(obj, 0); }

PDFObject py_to_pdf_object_following_refs(py::handle obj) {
  RefFollowing refs;
  return to_pdf(obj, 0, &refs);
}

PDFObject py_to_pdf_object_resolving_refs(py::handle obj) {
  int has = PyObject_HasAttrString(obj.ptr(), "resolve");
  if (has == 0) return to_pdf(obj, 0);
  PyObject* resolved = PyObject_CallMethod(obj.ptr(), "resolve", nullptr);
  if (resolved == nullptr) {
    clear_error_unless_out_of_memory();
    return to_pdf(obj, 0);
  }
  py::object held = py::reinterpret_steal<py::object>(resolved);
  return to_pdf(held, 0);
}

py::object name_to_psliteral(std::string_view name) {
  return py::reinterpret_steal<py::object>(psliteral_class())(bytes_of(name));
}

std::map<std::string, std::string> py_any_to_string_map(py::handle obj) {
  if (!PyDict_Check(obj.ptr())) raise_type_error(std::string("expected dict, not ") + Py_TYPE(obj.ptr())->tp_name);
  std::map<std::string, std::string> out;
  for (auto item : py::reinterpret_borrow<py::dict>(obj)) {
    if (!PyUnicode_Check(item.first.ptr()) || !PyUnicode_Check(item.second.ptr()))
      raise_type_error("expected a dict of str to str");
    out[item.first.cast<std::string>()] = item.second.cast<std::string>();
  }
  return out;
}

py::object ps_exception(const char* class_name, const std::string& msg) {
  try {
    py::object cls =
        py::reinterpret_steal<py::object>(psexceptions_module()).attr(class_name);
    return cls(msg);
  } catch (py::error_already_set& e) {
    // Memory running out is raised as itself; every other failure here falls back to
    // ValueError with the same text.
    if (e.matches(PyExc_MemoryError)) throw;
  }
  py::str text = utf8_str(msg);
  PyObject* exc = PyObject_CallOneArg(PyExc_ValueError, text.ptr());
  if (exc == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(exc);
}

py::error_already_set exception_to_raise(const py::object& exc) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  try {
    return py::error_already_set();
  } catch (...) {
    // The carrier fetches the error only once it is allocated, and drops it when its own
    // bookkeeping cannot be: either way nothing of it may stay pending under the MemoryError.
    PyErr_Clear();
    throw;
  }
}

void raise_exception_object(const py::object& exc) { throw exception_to_raise(exc); }

void raise_ps_exception(const char* class_name, const std::string& msg) {
  raise_exception_object(ps_exception(class_name, msg));
}

}  // namespace quarnel::python
