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
// Parsed objects a document keeps after their last reader lets go, by their estimated size in
// memory (the count is the document's object-cache capacity). One still in use is always found
// again, whatever its size.
inline constexpr std::uint64_t kMaxRecentObjectBytes = std::uint64_t{64} << 20;

// Depth bound for number-tree and page-tree walks (they also keep a visited set).
inline constexpr std::size_t kMaxTreeDepth = 256;

// Decoded size of one stream; output past it is cut off the way damaged data is.
inline constexpr std::size_t kMaxDecodedStreamBytes = std::size_t{256} << 20;

// Finished pages (or page tables) a stream may hold before the consumer takes them, in
// approximate heap bytes; past it workers wait (the page the consumer needs next always passes).
inline constexpr std::size_t kMaxStreamHeldBytes = std::size_t{64} << 20;

// Objects read out of object streams that a document keeps after their last reader lets go, by
// their estimated size in memory: only the objects asked for are parsed, and one that left this
// set (and the object cache) is read out of its stream again at the cost of that object (see
// below). The count bound is far past what the bytes allow: the bytes bind.
inline constexpr std::uint64_t kMaxRecentStreamObjectBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxRecentStreamObjects = std::size_t{1} << 20;
// What a document keeps of its object streams. Each stream's header (where its objects are) is
// read once and kept, with, for a stream inflated straight from the file's bytes, places to
// inflate it from part-way every kObjectStreamAccessSpacing bytes of its output, and at each
// object that stands a quarter of that apart from the one before (for a stream whose bytes are
// not kept, each place a read starts from with the 32 KiB before it, deflated), and for a
// stream padded between its objects whose bytes are not kept, the objects' own bytes: within
// the first bound, which a real file's streams never reach. Their decoded bytes are kept within
// the second bound, most recently used first; past it an object is read again by inflating from
// the place before it, at most the spacing plus its own length. A stream whose bytes were kept
// when it was read gets what it needs for that from those bytes when the cache lets them go:
// the windows of its places, or, for one that has no places (another filter, a predictor,
// encryption), its bytes deflated anew in pieces of the spacing, each inflated on its own. A
// stream is decoded again only when its header and places were let go too (past the first
// bound), or a reader still held its bytes when they were let go, one worker at a time when it
// alone passes the second bound.
inline constexpr std::uint64_t kMaxObjectStreamIndexBytes = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kMaxKeptObjectStreamBytes = std::uint64_t{32} << 20;
inline constexpr std::size_t kObjectStreamAccessSpacing = std::size_t{64} << 10;

// Page labels: a Roman numeral has one letter per thousand, so a start value near 2^32 would
// make every label megabytes long; larger values are written in decimal digits instead.
inline constexpr std::uint32_t kMaxRomanLabelValue = 100'000;

// Codes enumerated by one ToUnicode or CID range line.
inline constexpr std::uint64_t kMaxCodesPerRange = 65536;

// Code-to-glyph assignments read from the character map of one embedded TrueType program.
// Real tables make well under 200,000; overlapping hostile segments could ask for billions.
inline constexpr std::uint64_t kMaxTrueTypeCmapMappings = std::uint64_t{1} << 20;
// Character ids that one width array may give widths to when it is expanded id by id for a
// caller (a range "0 4294967295 500" is a few bytes).
inline constexpr std::uint64_t kMaxExpandedWidthIds = std::uint64_t{1} << 22;
// Items of the arrays that a CID font's "W" array names by reference, read while its width
// table is built: one array named many times over cannot multiply the work past this.
inline constexpr std::uint64_t kMaxWidthItemsByReference = std::uint64_t{1} << 16;
// Bytes, about, and count of the recently used encodings, Differences tables, width tables, runs
// of widths and text maps that each of a document's caches of font parts keeps beyond those its
// fonts still hold and the page laid out last took (which are always found again, whatever
// their number or size). A real
// document uses tens of fonts, a book a few hundred, each with a part or two of each kind
// costing a few hundred KB at most, so that every part of such a document is made once; the
// five caches together keep at most 80 MiB of parts nothing uses, whatever the file.
inline constexpr std::uint64_t kMaxCachedFontPartBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxRecentFontParts = 1024;
// Bytes, about (what a font holds, each part it shares with other fonts of the set counted
// once), and count of the recently used fonts one call keeps beyond those its pages in flight
// and the page it laid out last hold: fonts a page lets go and a later one uses again, built
// once rather than once a page. A font costs about 11 KB beside its parts. Both leave room for
// pages of a few hundred fonts with width tables of 20,000 entries, taking turns over a pool of
// them: the pages' own fonts take at most half of each bound, and the rest of the pool stays.
inline constexpr std::uint64_t kMaxRecentFontBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxRecentFonts = 1024;
// Values (counting those inside arrays and dictionaries) of one dictionary entry given by
// reference that a reader taking entries as they stand is handed as a copy: a colour space, a
// form's box, an encoding's Differences are far smaller.
inline constexpr std::size_t kMaxFollowedValueSize = 4096;

// Content streams.
inline constexpr std::size_t kMaxSavedStates = 1024;     // `q` past it is counted and ignored
inline constexpr std::size_t kMaxOperands = 64;          // newest operands are kept
inline constexpr std::size_t kMaxFormDepth = 32;         // nested form XObjects
// Values one object of a marked-content property list converts to, counting those inside its
// arrays and dictionaries and those of the objects it names in full. Each list and each object
// it names is converted once per document and shared, so distinct lists cost what their bytes
// cost; this bounds what one object expands to (real lists hold a few values; one whose items
// name one array many times over, a few hundred bytes, would otherwise stand for billions).
// Past it, what is left of the object converts to nothing.
inline constexpr std::uint64_t kMaxPropertyValuesPerList = std::uint64_t{1} << 16;
// Converted property lists a document keeps after their last user lets go: bytes and count.
inline constexpr std::uint64_t kMaxRecentPropertyListBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxRecentPropertyLists = 4096;
// Fonts built from one resource dictionary. Each costs about 11 KB and 27 us to build, so a
// page naming 100,000 fonts asked for over a gigabyte; real pages use at most a few hundred.
// Entries past it are left out, as a font that fails to load is.
inline constexpr std::size_t kMaxFontsPerResources = 4096;
// Form runs and `Do`s naming no XObject, together, on one page. Past it no form runs: a `Do`
// naming one draws nothing and costs its operator alone, and the content drawing it (a form's
// or the page's) goes on, so fan-out stays within the forms' operators.
inline constexpr std::size_t kMaxFormRunsPerPage = 50000;
inline constexpr std::uint64_t kMaxOperatorsPerPage = 200'000'000;
// Work that forms replay on one page: operators run inside forms (nested ones included), and
// bytes of forms read. A form is decoded and read once per page, and its later draws run what
// was read, so its bytes count once whatever the number of draws, and so does what is kept of
// it for them (its operators with their operands, about 16 bytes an operand). A form of 4,000
// cheap operators drawn 50,000 times is a 2 KB file asking for 200 million operators, a minute
// of work; these bounds hold a page's forms to well under a second of it, whatever the file.
// The page's own operators cost its own content bytes and are never cut: past the operators
// the form being run stops and later forms draw nothing; past the bytes no further form is read
// (the one that crossed them is read whole, as its bytes are the file's once) and the forms
// read go on drawing; what is kept never passes the bytes (a form that would is run as it is
// read, and read again at its next draw); the page's content goes on. The busiest page of the corpus and the test files
// runs 19,706 operators in forms and reads 888 KB of their content, keeping 2.2 MB of it: 0.5%
// and 4.5% of these (bench/form_work_scan_bench.cpp prints them).
inline constexpr std::uint64_t kMaxFormOperatorsPerPage = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMaxFormBytesPerPage = std::uint64_t{1} << 26;

// Layout of one page. Every item costs a few content bytes while a form run many times repeats
// them all, so a small file could otherwise fill gigabytes with characters. Characters, and other
// items (paths, images), recorded on one page; the first one past either limit ends the page's
// content, the way the operator budget does, and the page keeps what it has. A dense real page
// has under 25,000 characters; until the page is analysed a character costs 1.6 KB (4 KB when
// each is a text box of its own). A graphic item costs 1-1.6 KB in the layout (an image drawn
// with its figure, a dashed curve with its path and colours) and as much again as the Python
// objects of the page road: 100,000 of them stay within the Work budget on every road (a page
// at 250,000 asked for 720-860 MiB), and the busiest page of the corpus has 764
// (bench/graphic_items_bench.py prints a page at the cap on every road).
inline constexpr std::size_t kMaxCharsPerPage = 100'000;
inline constexpr std::size_t kMaxGraphicItemsPerPage = 100'000;
// Steps of the reading-order grouping of one page's text boxes (heap entries queued and taken,
// overlap candidates tested). The best-first search is quadratic or worse on boxes that overlap
// without aligning; real pages take a small fraction of this. Past it the page's boxes are
// ordered by position, as without boxes_flow, and the page has no group hierarchy.
inline constexpr std::uint64_t kMaxReadingOrderWork = std::uint64_t{1} << 21;

// Table extraction, per page. Rulings cost a few content bytes each while the work on them grows
// with their products, so a small hostile page could otherwise ask for gigabytes or hours.
// Vertical/horizontal pairs recorded by the intersection sweep; past it the page has no
// intersections (and so no tables). Every pair can become a cell with its own text, so this
// bounds the page's whole table work: 2^18 is a grid of 512 by 512 rulings, hundreds of times
// the largest real table we have (26 rows by 15 columns), and stays within a second and a few
// hundred megabytes; 2^24 let a 42 KB grid cost a minute and 4 GB.
inline constexpr std::size_t kMaxTableIntersections = std::size_t{1} << 18;
// Four-lane blocks the sweep tests; bounds crowded buckets (tolerance 0 with clustered rulings).
// Past it the page has no intersections.
inline constexpr std::uint64_t kMaxSweepBlockTests = std::uint64_t{1} << 26;
// Corner tests of the cell search; the nearest-first search is quadratic on rulings whose
// corners rarely close. Past it the remaining intersection points start no cell.
inline constexpr std::uint64_t kMaxCellSearchSteps = std::uint64_t{1} << 21;

// Rows and columns of the layout-mode cell text grid, and of any one gap in it. A box or word far
// from the box origin would otherwise ask for billions of blanks; the largest page PDF allows
// (14,400 units) needs under 2,000 columns of 7.25 units, so real cells never reach the cap.
inline constexpr std::int64_t kMaxLayoutGridCells = 2048;
// Bytes of layout-mode cell text on one page. The grid above is bounded per cell, and a tiny
// page of many small cells each padded to a full page's grid asks for hundreds of millions of
// blanks; a real page's cells write a few megabytes at most. Once spent, later cells are empty.
inline constexpr std::size_t kMaxLayoutTextBytesPerPage = std::size_t{32} << 20;

// A page's /UserUnit. Real files use values near 1 (at most a few hundred for wall-sized
// drawings); one outside these bounds scales coordinates to infinity or zero and counts as
// absent (1).
inline constexpr double kMinUserUnit = 1e-6;
inline constexpr double kMaxUserUnit = 1e6;

// CCITT Group 4 fax decoding. One code bit can finish a whole line, so a few bytes could ask for
// billions of pixels: a parser stops decoding once its finished lines hold this many pixels (a
// line also counts 64 for its record), or once it has visited this many pixels while searching and filling
// (backward vertical codes revisit pixels without finishing a line). Both are generous for real
// scans: an A4 page at 1200 dpi is 140 million pixels.
inline constexpr std::uint64_t kMaxFaxPixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxFaxWork = std::uint64_t{1} << 31;
// Pixels per fax line; the parser holds two lines of this width.
inline constexpr std::uint64_t kMaxFaxWidth = std::uint64_t{1} << 20;

// Exported image files: a bitmap whose rows (with their padding) would exceed this is written as
// the decoded samples instead, so a tiny stream declaring a tall 1-pixel-wide image cannot write
// a gigabyte of padding.
inline constexpr std::uint64_t kMaxBmpPixelBytes = std::uint64_t{256} << 20;
// Zero bytes one export call may write for rows an image declares but its data does not cover;
// past it such an image is written as the data it has. Decoded samples are not charged.
inline constexpr std::uint64_t kMaxExportPaddingBytes = std::uint64_t{32} << 20;
// What the images road writes in one call, in files and in bytes: a floor, plus a share of the
// input file's size. Every draw of an image is a file of its own, so a form drawing one image
// millions of times, or a large image drawn thousands of times, would otherwise fill a disk from
// a few kilobytes. Past either bound a draw writes no file (nor does any later one), and the
// layout goes on. The corpus's largest output is far below: see bench/image_output_scan.py.
inline constexpr std::uint64_t kMaxImageOutputBytesFloor = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kImageOutputBytesPerInputByte = 64;
inline constexpr std::uint64_t kMaxImageOutputFilesFloor = 10'000;
inline constexpr std::uint64_t kImageOutputInputBytesPerFile = 16;
// Colour spaces named through resources, references and Indexed bases: how deep export follows.
inline constexpr std::size_t kMaxImageColorSpaceDepth = 8;

// PDF functions (tint transforms of image colour spaces). Each bound is far above what real
// files use: a few functions, tables of a few thousand points, programs of tens of operators.
// Nesting of stitching functions, and functions in one function's tree.
inline constexpr std::size_t kMaxFunctionDepth = 8;
inline constexpr std::size_t kMaxFunctionParts = 256;
// Numbers in one array of a function dictionary (Domain, Bounds, C0, ...), and its inputs.
inline constexpr std::size_t kMaxFunctionArray = 4096;
inline constexpr std::size_t kMaxFunctionInputs = 32;
// Sample values held by the sampled tables of one function tree (4 bytes each).
inline constexpr std::uint64_t kMaxFunctionSamples = std::uint64_t{1} << 22;
// Functions and image colour spaces a document keeps made after their last user lets go, so
// that images drawn one after another do not make them again each: bytes (four sampled
// functions at their largest) and count. One still in use is always found again, whatever its
// size.
inline constexpr std::uint64_t kMaxRecentFunctionBytes = kMaxFunctionSamples * 4 * sizeof(float);
inline constexpr std::size_t kMaxRecentFunctions = 1024;
// A colour space counts the tint functions it keeps alive, mostly the same ones the functions'
// recent set keeps: its bound in bytes is theirs, so that spaces drawn in turn whose functions
// fit that set are not made again either.
inline constexpr std::uint64_t kMaxRecentColorSpaceBytes = kMaxRecentFunctionBytes;
inline constexpr std::size_t kMaxRecentColorSpaces = 4096;
// Inputs a sampled table interpolates over: one evaluation reads 2^k grid points.
inline constexpr std::size_t kMaxSampledFunctionInputs = 12;
// The PostScript calculator: program bytes, compiled operators, brace nesting and operand
// stack. The language has no loops, so a run executes at most kMaxCalculatorOps operators.
inline constexpr std::size_t kMaxCalculatorProgramBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxCalculatorOps = 65536;
inline constexpr std::size_t kMaxCalculatorNesting = 64;
inline constexpr std::size_t kMaxCalculatorStack = 100;
// Function steps (calculator operators, interpolated grid points) one image export may spend
// converting colours, about two seconds; past it the image is written as its samples (.bin).
// Samples of one component of up to 8 bits are converted once per value, others once per colour
// a small cache does not hold, so a real six-megapixel DeviceN picture with a tint transform
// of tens of operators stays well within it.
inline constexpr std::uint64_t kMaxExportColorWork = std::uint64_t{1} << 28;

// Values kept from one character-map data file (objects and scalars under its known keys). The
// largest shipped file holds about 60,000; past this limit the file is refused as damaged, since
// each kept value costs around a hundred bytes of memory for a few bytes of JSON.
inline constexpr std::size_t kMaxCMapDataValues = 4'000'000;

// The largest page counter the HTML writer closes with a page index (one link of about 30
// bytes per page number below it): a counter set near 2^31 would ask for gigabytes of links.
inline constexpr std::int64_t kMaxHtmlIndexPageno = 1'000'000;

// Python values one call may make while it resolves a document's references (a page's `attrs`
// or `annots`, the document's `info`); past it the call's further references stay PDFObjRefs.
// About a hundred bytes each: tens of MiB at most. The most any call of a corpus file makes is
// about 6,000 (a page of a two-column paper, its fonts and form XObjects).
inline constexpr std::size_t kMaxConvertedValuesPerCall = 250'000;
// The values all of one page's `attrs` (or `annots`) may make. Each object given by reference
// expands under kMaxConvertedValuesPerCall of its own and counts here in full, so a page naming
// a few large objects keeps them all; past this total, the page's further references stay
// PDFObjRefs whole, in the order the page writes them.
inline constexpr std::size_t kMaxConvertedValuesPerPage = 4 * kMaxConvertedValuesPerCall;

}  // namespace quarnel::limits
