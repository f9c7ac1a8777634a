// Metalib builder: default values of members, stored in host form in the
// string area.
#include <errno.h>
#include <stdlib.h>

#include "ydr/xml/desc_common.h"

namespace ydrxml {

namespace {

bool parse_signed(const std::string& t, int64_t lo, int64_t hi, int64_t* out, bool* range) {
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(t.c_str(), &end, 0);
  if (end == t.c_str() || *end) return false;
  if (errno == ERANGE || v < lo || v > hi) {
    *range = true;
    return false;
  }
  *out = v;
  return true;
}

bool parse_unsigned(const std::string& t, uint64_t hi, uint64_t* out, bool* range) {
  if (t.empty()) return false;
  if (t[0] == '-') {
    // a negative number is out of an unsigned type's range
    int64_t dummy;
    bool r2 = false;
    if (parse_signed(t, INT64_MIN, INT64_MAX, &dummy, &r2) || r2) *range = true;
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(t.c_str(), &end, 0);
  if (end == t.c_str() || *end) return false;
  if (errno == ERANGE || v > hi) {
    *range = true;
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

int build_default(Build& b, YDRMeta* m, YDREntry* en, const char* value) {
  YDRMetalib* lib = b.lib;
  FILE* msg = b.msg;
  const char* mn = str_at(lib, m->ptrName);
  const char* en_name = str_at(lib, en->ptrName);
  if (en->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) {
    fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>为指针或引用数据类型，目前暂不支持设置缺省值", mn, en_name);
    return 0;
  }
  if (en->iType == YDR_TYPE_STRUCT || en->iType == YDR_TYPE_UNION) {
    fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>为自定义复杂数据类型，目前暂不支持设置缺省值", mn, en_name);
    return 0;
  }
  const YDRTypeInfo* ti = ydr_get_type_info(en->idxType);
  const char* tname = ti && ti->pszName ? ti->pszName : "";
  std::string text = trimmed(value);
  if (text.size() > 1023) text.resize(gbk_cut(text.c_str(), 1023));
  int t = en->iType;
  if (t == YDR_TYPE_MONEY || t == YDR_TYPE_VOID) {
    fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>的类型<type=%s>目前暂不支持设置缺省值.", mn, en_name, tname);
    en->ptrDefaultVal = lib->ptrStrFree;
    en->iDefaultValLen = 0;
    return 0;
  }
  size_t need = t <= 20 ? static_cast<size_t>(ti ? ti->iSize : 0)
                        : t == YDR_TYPE_STRING ? text.size() + 1 : 2 * text.size() + 2;
  if (need > lib->dwFreeStrBuf) {
    fprintf(msg, "\nwarning:\t 元数据字符串缓冲区剩余空间<%u>不足以存储自定义类型<name = %s>的成员<name = %s>的缺省值<%s>",
            lib->dwFreeStrBuf, mn, en_name, text.c_str());
    return err(0x1a);
  }
  unsigned char buf[8] = {0};
  const void* bytes = buf;
  size_t len = need;
  std::vector<ydr_wchar_t> wide;
  bool ok = true, range = false;
  int code = err(0x2c);
  switch (t) {
    case YDR_TYPE_INT8:
    case YDR_TYPE_INT16:
    case YDR_TYPE_INT32:
    case YDR_TYPE_LONG:
    case YDR_TYPE_INT64: {
      int bits = static_cast<int>(need) * 8;
      int64_t lo = bits == 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
      int64_t hi = bits == 64 ? INT64_MAX : (int64_t(1) << (bits - 1)) - 1;
      int64_t v = 0;
      ok = parse_signed(text, lo, hi, &v, &range);
      memcpy(buf, &v, need);
      break;
    }
    case YDR_TYPE_UINT8:
    case YDR_TYPE_UINT16:
    case YDR_TYPE_UINT32:
    case YDR_TYPE_ULONG:
    case YDR_TYPE_UINT64: {
      int bits = static_cast<int>(need) * 8;
      uint64_t hi = bits == 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
      uint64_t v = 0;
      ok = parse_unsigned(text, hi, &v, &range);
      memcpy(buf, &v, need);
      break;
    }
    case YDR_TYPE_FLOAT:
    case YDR_TYPE_DOUBLE: {
      char* end = nullptr;
      double d = strtod(text.c_str(), &end);
      ok = !text.empty() && end && !*end;
      if (t == YDR_TYPE_FLOAT) {
        float f = static_cast<float>(d);
        memcpy(buf, &f, 4);
      } else {
        memcpy(buf, &d, 8);
      }
      break;
    }
    case YDR_TYPE_DATE: {
      ydr_date_t d{};
      ok = ydr_date_from_text(&d, text.c_str()) >= 0;
      memcpy(buf, &d, sizeof d);
      code = err(0x2f);
      break;
    }
    case YDR_TYPE_TIME: {
      ydr_time_t d{};
      ok = ydr_time_from_text(&d, text.c_str()) >= 0;
      memcpy(buf, &d, sizeof d);
      code = err(0x30);
      break;
    }
    case YDR_TYPE_DATETIME: {
      ydr_datetime_t d{};
      ok = ydr_datetime_from_text(&d, text.c_str()) >= 0;
      memcpy(buf, &d, sizeof d);
      code = err(0x2e);
      break;
    }
    case YDR_TYPE_IP: {
      ydr_ip_t ip = 0;
      ok = ydr_ip_from_text(&ip, text.c_str()) >= 0;
      memcpy(buf, &ip, 4);
      code = err(0x31);
      break;
    }
    case YDR_TYPE_WCHAR: {
      ydr_wchar_t w[4] = {0};
      int bl = sizeof w;
      ok = !text.empty() && ydr_mbs_to_wcs(w, &bl, text.c_str(), 4) >= 0 && bl == 4;
      memcpy(buf, w, 2);
      code = err(0x4b);
      break;
    }
    case YDR_TYPE_STRING:
      bytes = text.c_str();
      break;
    case YDR_TYPE_WSTRING: {
      wide.assign(text.size() + 1, 0);
      int bl = static_cast<int>(wide.size() * 2);
      ok = ydr_mbs_to_wcs(wide.data(), &bl, text.c_str(), static_cast<int>(wide.size())) >= 0;
      bytes = wide.data();
      len = ok ? static_cast<size_t>(bl) : 0;
      code = err(0x4b);
      break;
    }
    default:
      ok = false;
  }
  if (!ok) {
    bool integer = (t >= 2 && t <= 12);
    if (integer && range) {
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name = %s>的数据类型为<type=%s>，其缺省值<%s>与类型不匹配", mn, en_name,
              tname, text.c_str());
      return err(0x60);
    }
    if (t == YDR_TYPE_DATE)
      fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>日期(date)类型的缺省值无效,正确date类型其值格式应为\"YYYY-MM-DD\".",
              mn, en_name);
    else if (t == YDR_TYPE_TIME)
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name = %s>时间(time)类型的缺省值无效,正确date类型其值格式应为\"HHH:MM:SS\".",
              mn, en_name);
    else if (t == YDR_TYPE_DATETIME)
      fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>日期/时间(datetime)类型的缺省值无效,正确datetime类型其值格式应为\"YYYY-MM-DD HH:MM:SS\".",
              mn, en_name);
    else
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name = %s>的数据类型为<type=%s>，读取其缺省值<%s>失败", mn, en_name, tname,
              text.c_str());
    return code;
  }
  if (!store_bytes(lib, bytes, len, &en->ptrDefaultVal)) return err(0x1a);
  en->iDefaultValLen = static_cast<uint32_t>(len);
  return 0;
}

}  // namespace ydrxml
