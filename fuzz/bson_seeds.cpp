// Writes the seed documents of the BSON target: one of every BSON type, the
// numbers and texts that read as other types, nested documents and arrays,
// Decimal128 values. Each file is a selector byte and the document's bytes.
// Run by hand when the seeds change: bson_seeds fuzz/corpus/bson
#include <bson/bson.h>

#include <cstdio>
#include <string>

namespace {

const char* const documents[] = {
    // Every type once.
    R"j({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}, "dbl": 2.5, "str": "héllo", "doc": {"y": 1}, "arr": [1, "a"],
        "bin": {"$binary": {"base64": "Aas=", "subType": "00"}}, "uuid": {"$binary": {"base64": "AAAAAAAAAAAAAAAAAAAAAA==", "subType": "04"}},
        "und": {"$undefined": true}, "yes": true, "no": false, "date": {"$date": {"$numberLong": "1500"}},
        "nul": null, "re": {"$regularExpression": {"pattern": "a.c", "options": "i"}},
        "ptr": {"$dbPointer": {"$ref": "things", "$id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}}},
        "code": {"$code": "f()"}, "sym": {"$symbol": "sym"}, "scope": {"$code": "g()", "$scope": {"x": 1}},
        "i32": -7, "ts": {"$timestamp": {"t": 1, "i": 2}}, "i64": {"$numberLong": "1099511627776"},
        "dec": {"$numberDecimal": "-12.50"}, "hi": {"$maxKey": 1}, "lo": {"$minKey": 1}})j",
    // Decimal128 at its edges.
    R"j({"_id": 1, "a": {"$numberDecimal": "NaN"}, "b": {"$numberDecimal": "-Infinity"}, "c": {"$numberDecimal": "1.2E+3"},
        "d": {"$numberDecimal": "9.999999999999999999999999999999999E+6144"}, "e": {"$numberDecimal": "-0E-6176"},
        "f": {"$numberDecimal": "1E-6176"}, "g": {"$numberDecimal": "12345678901234567890123456789012.34"},
        "h": {"$numberDecimal": "0.000000000000000000000000000000001"}})j",
    // Numbers at the edges of the C types, and texts that read as numbers and dates.
    R"j({"_id": 2, "max32": 2147483647, "min32": -2147483648, "max64": {"$numberLong": "9223372036854775807"},
        "min64": {"$numberLong": "-9223372036854775808"}, "huge": {"$numberLong": "9007199254740993"},
        "inf": Infinity, "ninf": -Infinity, "nan": NaN, "tiny": 5e-324, "big": 1.7976931348623157e308, "neg": -2.9,
        "numtext": " 12.5e1 ", "word": "abc", "empty": "", "tstext": "2020-01-05 00:00:00.028",
        "tsiso": "2020-01-05T10:11:12.123456789Z", "day": "2020-02-29", "badday": "2021-02-29"})j",
    // Dates far out.
    R"j({"_id": 3, "ancient": {"$date": {"$numberLong": "-62198755200000"}}, "epoch": {"$date": {"$numberLong": "0"}},
        "before": {"$date": {"$numberLong": "-1"}}, "far": {"$date": {"$numberLong": "253402300799999"}},
        "farther": {"$date": {"$numberLong": "9223372036854775807"}}, "min": {"$date": {"$numberLong": "-9223372036854775808"}}})j",
    // Nested arrays and documents, elements of every shape.
    R"j({"_id": 4, "tags": [{"k": "a", "v": {"w": 2}}, "plain", [1, [2, [3, []]]], null, {"k": {"$numberDecimal": "1.5"}}],
        "n": {"x": 2, "y": "p", "arr": [[1, 2], [3, 4]], "deep": {"a": {"b": {"c": {"d": [{"e": 1}]}}}}}})j",
    R"j({"_id": 5, "n": {"items": [{"x": 1, "y": [true, false]}, {"x": "two"}, 3]}, "n.x": "dotted", "a": 1, "a": 2})j",
    // Long texts and binary.
    R"j({"_id": 6, "long": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
        "utf": "日本語テキスト 😀", "bin": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v", "subType": "80"}}})j",
    R"j({})j",
    R"j({"arr": []})j",
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (const char* text : documents) {
        bson_error_t error;
        bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(text), -1, &error);
        if (!document) {
            std::fprintf(stderr, "document %d: %s\n", n, error.message);
            return 1;
        }
        // Two selectors each: text lengths of the sample and buffer sizes.
        for (unsigned char selector : {0x00, 0x2B}) {
            const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n) + "-" + std::to_string(selector);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) return 1;
            std::fputc(selector, f);
            std::fwrite(bson_get_data(document), 1, document->len, f);
            std::fclose(f);
        }
        bson_destroy(document);
        ++n;
    }
    return 0;
}
