#pragma once
// Internal to the COLLADA library: what the loading stages share while one document is built.

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "platform/fcollada/fast_loader/fcd_array_prefetch.h"
#include "platform/fcollada/fast_loader/fcd_line_table.h"
#include "platform/fcollada/fast_loader/fcd_text_rules.h"
#include "util/large_buffers.h"

// The highest <input> offset read in index lists (<p>, <v>): every offset up to the highest costs a
// list and a pass per group, and real files use a handful.
inline constexpr uint64_t kMaxInputOffset = 64;

struct LoadContext {
    FCDocument* document = nullptr;
    // The documents this import has loaded for references (shared by all its documents).
    FCDDocumentCache* cache = nullptr;
    std::string path;                // the file as given
    std::string documentFolder;      // absolute, with a trailing separator
    large_buffers::Block textBlock;  // the text the parser reads in place; outlives the parsed tree
    pugi::xml_document xml;
    pugi::xml_node root;  // <COLLADA>
    // Every element with an id attribute: the first one that holds it.
    std::unordered_map<std::string_view, pugi::xml_node> ids;
    // Ids that more than one element holds (the file is invalid, but exporters write them: a source
    // "verts" in every geometry), with all of their elements in document order.
    std::unordered_map<std::string_view, std::vector<pugi::xml_node>> repeatedIds;
    // The texts of large float arrays that only their own mesh source reads: no other accessor names
    // the array, and nothing outside the mesh names the source. Once read, their pages go back.
    std::unordered_set<const char*> textsReadOnce;
    // Where lines start, for line numbers in reports (not known: reports name no line). When the second
    // thread finds them, they are taken from it on first use.
    mutable fcd::LineTable lines;
    mutable bool linesKnown = false;
    mutable bool linesFromPrefetch = false;
    // The line (from 1) of a byte offset of the text; 0 when lines are not known.
    size_t LineOf(size_t offset) const;
    // Each sampler read once, however many channels use it. The document takes the curve when a
    // channel first binds it; until then `unbound` holds it (both null: it could not be read).
    struct SamplerCurve {
        FCDAnimationCurve* curve = nullptr;
        std::unique_ptr<FCDAnimationCurve> unbound;
    };
    std::unordered_map<const pugi::xml_node_struct*, SamplerCurve> samplerCurves;
    // Copies of shared curves converted into a node's unit and up axis, by curve, frame and target.
    struct ConvertedCurve {
        FCDAnimationCurve* curve = nullptr;  // null: the values do not map onto the node's frame
        int32_t first = 0;
    };
    // Curve, the node's unit and up axis, transform type, first addressed value, value count.
    using ConvertedCurveKey = std::tuple<const FCDAnimationCurve*, float, float, float, float, int, int32_t, int32_t>;
    std::map<ConvertedCurveKey, ConvertedCurve> convertedCurves;
    // Curve evaluations left for finding extra sample times along curves (AddAuthoredSampleTimes):
    // thousands of eased segments, and a bound on what a hostile document can make us compute.
    size_t curveEvaluationBudget = size_t{1} << 21;
    bool curveBudgetReported = false;

    // The text the parser read (in place: element texts point into it) and the float arrays read
    // from the same file on a second thread.
    const char* text = nullptr;
    size_t textSize = 0;
    // Where `at` lies in that text; false when it is not in it.
    bool TextOffset(const char* at, size_t& offset) const;
    mutable fcd::ArrayPrefetch prefetch;  // handing an array over changes no loaded state

    // The numbers of a float array's text (`length` its strlen) into `out`, empty before; false when a
    // token is not a number. Takes what the second thread read when it has the array, else parses the
    // text into `out` reserved for `reserve` numbers.
    bool ReadFloatArray(const char* arrayText, size_t length, size_t reserve, large_buffers::Vector<float>& out) const;

    // Index lists, and the arrays in `textsReadOnce`, are read once: once read, the pages of their
    // text (`length` bytes in the parsed text) go back to the system, so that a large document does
    // not hold the text and the numbers at once. Through the block that owns the text.
    void DiscardReadText(const char* at, size_t length);

    // Numbers written with a decimal comma ("21,920870", as exporters running under such a locale write
    // them) are read as the decimals they stand for. Plain lists are read first as ever (the second
    // thread takes only those); a list that fails is read again allowing such numbers, and the first
    // one met is reported, once per document.
    mutable bool decimalCommaReported = false;
    // The numbers of an element's text appended to `out`, as ParseFloatList reads them, decimal commas
    // and numbers beyond float allowed; false when a token is not a number (what was read before it stays).
    bool ReadFloatList(pugi::xml_node at, const char* text, std::vector<float>& out) const;
    // A float array's text once ReadFloatArray failed on it: `out` read again from the start.
    bool ReadFloatArrayAgain(pugi::xml_node at, const char* text, large_buffers::Vector<float>& out) const;
    // The leading number of an attribute's or element's text as FUStringConversion::ToFloat reads it,
    // a decimal comma reported.
    float ReadLeadingFloat(pugi::xml_node at, const char* text) const;
    // Numbers beyond single precision ("-2.874394e-051", as exporters writing doubles leave them) are
    // read in the same second reading: a number that would round to zero reads as a zero of its sign, one
    // that would overflow as the largest float of its sign. The second thread takes no such list. How many
    // there were (each text counted once, however often read) is reported once, when the document is read.
    mutable std::unordered_map<const char*, size_t> beyondFloatTexts;
    mutable size_t beyondFloatCount = 0;
    mutable pugi::xml_node firstBeyondFloat;
    void ReportBeyondFloat() const;

    // Common profiles whose <transparent> names no opaque mode, with their <transparency> element (empty
    // when they have none): how a COLLADA 1.4.0 document means its transparency is decided over all of
    // them once the effects are read (ReadTransparencyAsWritten).
    std::vector<std::pair<FCDEffectStandard*, pugi::xml_node>> transparencyWithoutMode;

    // "<file>:<line>: <what>" through FUAssertion; `at` may be empty.
    void Report(pugi::xml_node at, const std::string& what) const;
    // The element named by "#id" (or "id"); empty for other documents' URIs and unknown ids. Of the
    // elements of a repeated id, the one that shares the innermost enclosing element with `near` (the
    // reference: a source in its own mesh before any other), else the first.
    pugi::xml_node FindById(std::string_view uri, pugi::xml_node near = {}) const;
    // The scene node of that id among all nodes of the document, or null.
    FCDSceneNode* FindNode(std::string_view uri) const;
};

// Number parsing shared by the loading stages: whitespace-separated lists read straight into the vector.
// Returns false (and keeps what was read) when a token is not a number. Values are appended to `out`.
bool ParseFloatList(const char* text, std::vector<float>& out);
bool ParseFloatList(const char* text, large_buffers::Vector<float>& out);
// One token of a float list, [first, last), read as ParseFloatList reads it; the character at `last`
// must be readable and cannot continue a number (white space, '<', the end).
bool ParseFloatToken(const char* first, const char* last, float& value);
// A token [first, last) written with a decimal comma: one comma with a digit on each side and no point
// ("21,920870", "-0,5", "1,5e-3"), read as the decimal it stands for. "1,", ",2", "1,2,3" and "1.5,2"
// are not numbers.
bool ParseDecimalCommaToken(const char* first, const char* last, float& value);
// The common decimal form at `p` (a leading '+' allowed), read as ParseFloatList reads it: the end of
// the number, or null when the token needs ParseFloatToken. Reads no further than the first character
// that cannot continue a number.
const char* ParseCommonFloat(const char* p, float& value);
bool ParseUIntList(const char* text, std::vector<uint32_t>& out);
bool ParseIntList(const char* text, std::vector<int32_t>& out);
FMMatrix44 MatrixFromColladaValues(const float* values16);                    // transposes into the row-vector layout
FCDExtra* ParseExtra(pugi::xml_node parent, std::unique_ptr<FCDExtra>& out);  // all <extra> children of parent
