// bench: the JSON push parser (the document in one jsp_feed_text call, and
// one jsp_feed per character) against yajl's push parser (no-op callbacks)
// and RapidJSON's SAX Reader (the default no-op handler) on the same 1 MiB
// document of objects, arrays, strings and numbers; and one host record
// written and read as JSON and as XML against packing and unpacking the
// same record to its network form.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rapidjson/reader.h>
#include <yajl/yajl_parse.h>

#include "../../tests/ydrxml/record_fixture.h"
#include "ydr/json/jsp.h"
#include "ydr/json/ydr_json.h"
#include "ydr/xml/ydr_record.h"

namespace {

double now_s() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER x;
    QueryPerformanceFrequency(&x);
    return x;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

// a document of at least 1 MiB: an array of objects with every kind of value
std::string make_document() {
  std::string d = "[";
  char buf[512];
  for (int i = 0; d.size() < (1u << 20); ++i) {
    snprintf(buf, sizeof buf,
             "%s{\"id\":%d,\"name\":\"item %d \\\"quoted\\\" \\u00e9\",\"price\":%d.%02d,\"ratio\":-%d.5e-3,"
             "\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"ok\":%s,\"none\":null,"
             "\"nested\":{\"xs\":[%d,%d,%d],\"s\":\"text with some length to it\"}}",
             i ? "," : "", i, i, i % 1000, i % 100, i % 97, (i & 1) ? "true" : "false", i, i * 2, i * 3);
    d += buf;
  }
  d += "]";
  return d;
}

int jsp_noop(void*, int, const JSPValue*) { return 1; }
int jsp_count(void* n, int, const JSPValue*) {
  ++*(long*)n;
  return 1;
}

// the whole document in one call (text) or one jsp_feed per character
bool run_jsp(const std::string& doc, bool text, JSPCallback cb = jsp_noop, void* ctx = nullptr) {
  JSPConfig c;
  jsp_config_defaults(&c);
  c.callback = cb;
  c.callback_ctx = ctx;
  JSPParser* p = jsp_create(&c);
  if (!p) return false;
  bool ok = true;
  if (text) {
    ok = jsp_feed_text(p, doc.data(), doc.size()) == doc.size();
  } else {
    const unsigned char* s = (const unsigned char*)doc.data();
    for (size_t i = 0, n = doc.size(); ok && i < n; ++i) ok = jsp_feed(p, s[i]) != 0;
  }
  ok = ok && jsp_finish(p);
  jsp_destroy(p);
  return ok;
}

int y_null(void*) { return 1; }
int y_bool(void*, int) { return 1; }
int y_number(void*, const char*, size_t) { return 1; }
int y_string(void*, const unsigned char*, size_t) { return 1; }
int y_start(void*) { return 1; }
int y_key(void*, const unsigned char*, size_t) { return 1; }
int y_end(void*) { return 1; }
const yajl_callbacks kYajl = {y_null, y_bool, nullptr, nullptr, y_number, y_string,
                              y_start, y_key, y_end, y_start, y_end};
// the same with a count of the tokens, to check that both parsers see the same document
int yc_null(void* n) { return ++*(long*)n, 1; }
int yc_bool(void* n, int) { return ++*(long*)n, 1; }
int yc_text(void* n, const char*, size_t) { return ++*(long*)n, 1; }
int yc_utext(void* n, const unsigned char*, size_t) { return ++*(long*)n, 1; }
const yajl_callbacks kYajlCount = {yc_null, yc_bool, nullptr, nullptr, yc_text, yc_utext,
                                   yc_null, yc_utext, yc_null, yc_null, yc_null};

bool run_yajl(const std::string& doc, const yajl_callbacks* cb = &kYajl, void* ctx = nullptr) {
  yajl_handle h = yajl_alloc(cb, nullptr, ctx);
  if (!h) return false;
  bool ok = yajl_parse(h, (const unsigned char*)doc.data(), doc.size()) == yajl_status_ok &&
            yajl_complete_parse(h) == yajl_status_ok;
  yajl_free(h);
  return ok;
}

struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
  long tokens = 0;
  bool Default() {
    ++tokens;
    return true;
  }
};

template <class Handler>
bool run_rapidjson(const std::string& doc, Handler&& handler) {
  rapidjson::Reader reader;
  rapidjson::StringStream ss(doc.c_str());
  return !reader.Parse(ss, handler).IsError();
}

// seconds per call, best of several rounds; false when a call failed
template <class F>
bool time_calls(F f, int calls, double* best) {
  *best = 1e30;
  for (int round = 0; round < 5; ++round) {
    double t0 = now_s();
    for (int i = 0; i < calls; ++i)
      if (!f()) return false;
    double t = (now_s() - t0) / calls;
    if (t < *best) *best = t;
  }
  return true;
}

void line(const char* name, double v, const char* unit, const char* peer, double pv) {
  printf("bench: %s %.2f %s vs %s %.2f %s ratio %.2f\n", name, v, unit, peer, pv, unit, v / pv);
}

}  // namespace

int main() {
  std::string doc = make_document();
  double mb = doc.size() / (1024.0 * 1024.0);
  // the parsers take the document and report the same number of tokens
  long jsp_tokens = 0, yajl_tokens = 0;
  CountingHandler rj;
  if (!run_jsp(doc, true, jsp_count, &jsp_tokens) || !run_yajl(doc, &kYajlCount, &yajl_tokens) ||
      !run_rapidjson(doc, rj) || jsp_tokens != yajl_tokens || jsp_tokens != rj.tokens) {
    fprintf(stderr, "bench: the parsers disagree on the document (%ld, %ld and %ld tokens)\n", jsp_tokens,
            yajl_tokens, rj.tokens);
    return 1;
  }
  // the parsers take turns, so that a busy machine slows each alike; the
  // best round of each counts, and the medians show the spread
  enum { JSP_TEXT, JSP_CHAR, YAJL, RAPIDJSON, PARSERS };
  const int rounds = 15;
  std::vector<double> times[PARSERS];
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < PARSERS; ++which) {
      double t0 = now_s();
      bool ok = which == JSP_TEXT   ? run_jsp(doc, true)
                : which == JSP_CHAR ? run_jsp(doc, false)
                : which == YAJL     ? run_yajl(doc)
                                    : run_rapidjson(doc, rapidjson::BaseReaderHandler<>());
      times[which].push_back(now_s() - t0);
      if (!ok) {
        fprintf(stderr, "bench: a parser refused the document\n");
        return 1;
      }
    }
  }
  double best[PARSERS], median[PARSERS];
  for (int which = 0; which < PARSERS; ++which) {
    std::vector<double>& t = times[which];
    std::sort(t.begin(), t.end());
    best[which] = mb / t.front();
    median[which] = mb / t[t.size() / 2];
  }
  line("jsp_parse", best[JSP_TEXT], "MB/s", "yajl_parse", best[YAJL]);
  line("jsp_parse", best[JSP_TEXT], "MB/s", "rapidjson_sax", best[RAPIDJSON]);
  line("jsp_feed_per_char", best[JSP_CHAR], "MB/s", "yajl_parse", best[YAJL]);
  line("jsp_parse_median", median[JSP_TEXT], "MB/s", "yajl_parse_median", median[YAJL]);

  // one record of every construct, as text and on the wire
  YDRMetalib* lib = recfix::make_lib(recfix::kLib);
  const YDRMeta* m = lib ? ydr_get_meta_by_name(lib, "Rec") : nullptr;
  if (!m) {
    fprintf(stderr, "bench: the record metalib does not build\n");
    return 1;
  }
  recfix::Rec rec = recfix::sample();
  recfix::Rec back;
  memset(&back, 0, sizeof back);
  std::vector<char> text(1 << 16), net(1 << 12);
  YDRBuffer host{(char*)&rec, (int32_t)sizeof rec};
  int32_t json_len = 0, xml_len = 0, net_len = 0;
  auto json_write = [&] {
    YDRBuffer t{text.data(), (int32_t)text.size()};
    bool ok = ydr_json_output_buffer(m, &t, &host, 0) == 0;
    json_len = t.len;
    return ok;
  };
  auto xml_write = [&] {
    YDRBuffer t{text.data(), (int32_t)text.size()};
    bool ok = ydr_xml_output_buffer(m, &t, &host, 0, YDR_XML_STYLE_ENTRY_TAGS) == 0;
    xml_len = t.len;
    return ok;
  };
  auto pack = [&] {
    YDRBuffer n{net.data(), (int32_t)net.size()};
    bool ok = ydr_host_to_net(m, &n, &host, 0) == 0;
    net_len = n.len;
    return ok;
  };
  const int calls = 2000;
  double tw, tp, tx;
  if (!time_calls(json_write, calls, &tw) || !time_calls(pack, calls, &tp) || !time_calls(xml_write, calls, &tx)) {
    fprintf(stderr, "bench: a record write failed\n");
    return 1;
  }
  std::string json_text, xml_text;
  json_write();
  json_text.assign(text.data(), (size_t)json_len);
  xml_write();
  xml_text.assign(text.data(), (size_t)xml_len);
  pack();
  auto json_read = [&] {
    YDRBuffer h{(char*)&back, (int32_t)sizeof back};
    YDRBuffer t{(char*)json_text.data(), (int32_t)json_text.size()};
    return ydr_json_input_buffer(m, &h, &t, 0) == 0;
  };
  auto xml_read = [&] {
    YDRBuffer h{(char*)&back, (int32_t)sizeof back};
    YDRBuffer t{(char*)xml_text.data(), (int32_t)xml_text.size()};
    return ydr_xml_input_buffer(m, &h, &t, 0, YDR_XML_STYLE_ENTRY_TAGS) == 0;
  };
  auto unpack = [&] {
    YDRBuffer h{(char*)&back, (int32_t)sizeof back};
    YDRBuffer n{net.data(), net_len};
    return ydr_net_to_host(m, &h, &n, 0) == 0;
  };
  double trj, tu, trx;
  if (!time_calls(json_read, calls / 4, &trj) || !time_calls(unpack, calls, &tu) ||
      !time_calls(xml_read, calls / 4, &trx)) {
    fprintf(stderr, "bench: a record read failed\n");
    return 1;
  }
  if (memcmp(&back, &rec, sizeof rec) != 0) {
    fprintf(stderr, "bench: the record did not come back\n");
    return 1;
  }
  line("json_write_record", tw * 1e6, "us", "ydr_host_to_net", tp * 1e6);
  line("xml_write_record", tx * 1e6, "us", "ydr_host_to_net", tp * 1e6);
  line("json_read_record", trj * 1e6, "us", "ydr_net_to_host", tu * 1e6);
  line("xml_read_record", trx * 1e6, "us", "ydr_net_to_host", tu * 1e6);
  ydr_free_metalib(&lib);
  return 0;
}
