// Bounds on the work that file bytes can ask for. Every limit the library applies to hostile
// input lives here, named and explained once; code that enforces one includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::limits {

// Nesting of arrays and dictionaries in every parser and converter. Deeper input would overflow
// the call stack of the recursive readers, writers and destructors.
inline constexpr std::size_t kMaxNesting = 512;

// Nested object loads on one thread ("Length" inside an object stream inside ...).
inline constexpr std::size_t kMaxResolveDepth = 64;

// Depth bound for number-tree and page-tree walks (they also keep a visited set).
inline constexpr std::size_t kMaxTreeDepth = 256;

// Decoded size of one stream; output past it is cut off the way damaged data is.
inline constexpr std::size_t kMaxDecodedStreamBytes = std::size_t{256} << 20;

// Decoded object streams a document keeps for reuse (each may be up to the decoded limit).
inline constexpr std::size_t kMaxCachedObjectStreams = 8;

// Page labels: a Roman numeral has one letter per thousand, so a start value near 2^32 would
// make every label megabytes long; larger values are written in decimal digits instead.
inline constexpr std::uint32_t kMaxRomanLabelValue = 100'000;

// Codes enumerated by one ToUnicode or CID range line.
inline constexpr std::uint64_t kMaxCodesPerRange = 65536;

// Code-to-glyph assignments read from the character map of one embedded TrueType program.
// Real tables make well under 200,000; overlapping hostile segments could ask for billions.
inline constexpr std::uint64_t kMaxTrueTypeCmapMappings = std::uint64_t{1} << 20;

// Content streams.
inline constexpr std::size_t kMaxSavedStates = 1024;     // `q` past it is counted and ignored
inline constexpr std::size_t kMaxOperands = 64;          // newest operands are kept
inline constexpr std::size_t kMaxFormDepth = 32;         // nested form XObjects
inline constexpr std::size_t kMaxFormRunsPerPage = 50000;
inline constexpr std::uint64_t kMaxOperatorsPerPage = 200'000'000;

// Layout of one page. Every item costs a few content bytes while a form run many times repeats
// them all, so a small file could otherwise fill gigabytes with characters. Characters, and other
// items (paths, images), recorded on one page; the first one past either limit ends the page's
// content, the way the operator budget does, and the page keeps what it has. A dense real page
// has under 25,000 characters; until the page is analysed a character costs 1.6 KB (4 KB when
// each is a text box of its own).
inline constexpr std::size_t kMaxCharsPerPage = 100'000;
inline constexpr std::size_t kMaxGraphicItemsPerPage = 250'000;
// Steps of the reading-order grouping of one page's text boxes (pair candidates queued and
// overlap candidates tested). The best-first search is quadratic or worse on boxes that overlap
// without aligning; real pages take a small fraction of this. Past it the page's boxes are
// ordered by position, as without boxes_flow, and the page has no group hierarchy.
inline constexpr std::uint64_t kMaxReadingOrderWork = std::uint64_t{1} << 21;

// Table extraction, per page. Rulings cost a few content bytes each while the work on them grows
// with their products, so a small hostile page could otherwise ask for gigabytes or hours.
// Vertical/horizontal pairs recorded by the intersection sweep; past it the page has no
// intersections (and so no tables).
inline constexpr std::size_t kMaxTableIntersections = std::size_t{1} << 24;
// Four-lane blocks the sweep tests; bounds crowded buckets (tolerance 0 with clustered rulings).
// Past it the page has no intersections.
inline constexpr std::uint64_t kMaxSweepBlockTests = std::uint64_t{1} << 28;
// Corner tests of the cell search; the nearest-first search is quadratic on rulings whose
// corners rarely close. Past it the remaining intersection points start no cell.
inline constexpr std::uint64_t kMaxCellSearchSteps = std::uint64_t{1} << 24;

// Rows and columns of the layout-mode cell text grid, and of any one gap in it. A box or word far
// from the box origin would otherwise ask for billions of blanks; the largest page PDF allows
// (14,400 units) needs under 2,000 columns of 7.25 units, so real cells never reach the cap.
inline constexpr std::int64_t kMaxLayoutGridCells = 2048;

}  // namespace quarnel::limits
