// Metalib builder: default values of members, converted by the record
// reader's value conversion and stored in host form in the string area.
#include "ydr/xml/desc_common.h"
#include "ydr/xml/ydr_record.h"

namespace ydrxml {

// Returns 0 both when a default was stored and when the member can't have one: pointers,
// references, structs, unions, money and void members only get a warning, and the description goes
// on. Other text is parsed by ydr_parse_entry_value into a scratch buffer, from which just the
// used bytes go to the string area.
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
  std::string text = default_text(value);
  int t = en->iType;
  if (t == YDR_TYPE_MONEY || t == YDR_TYPE_VOID) {
    fprintf(msg, "\nwarning:\t 自定义类型<name = %s>的成员<name = %s>的类型<type=%s>目前暂不支持设置缺省值.", mn, en_name, tname);
    en->ptrDefaultVal = lib->ptrStrFree;
    en->iDefaultValLen = 0;
    return 0;
  }
  size_t need = default_value_bytes(t, ti ? ti->iSize : 0, text);
  if (need > lib->dwFreeStrBuf) {
    fprintf(msg, "\nwarning:\t 元数据字符串缓冲区剩余空间<%u>不足以存储自定义类型<name = %s>的成员<name = %s>的缺省值<%s>",
            lib->dwFreeStrBuf, mn, en_name, text.c_str());
    return err(0x1a);
  }
  // the value in host form, in room for the member's whole string slot
  size_t room_size = need > 8 ? need : 8;
  // A string with a set size gets a buffer for its whole slot: if need is 10 and iCustomHUnitSize
  // is 32, the parser has 32 zeroed bytes to write into.
  if ((t == YDR_TYPE_STRING || t == YDR_TYPE_WSTRING) && en->iCustomHUnitSize > 0 &&
      static_cast<size_t>(en->iCustomHUnitSize) > room_size)
    room_size = static_cast<size_t>(en->iCustomHUnitSize);
  std::vector<char> host(room_size, 0);
  int room = static_cast<int>(room_size);
  int code = ydr_parse_entry_value(lib, en, host.data(), &room, text.c_str());
  bool ok = code == 0;
  size_t len = need;
  // The stored length ends with the terminator, not with the slot: "abc" parsed into a 32-byte
  // slot is stored as 4 bytes.
  if (ok && t == YDR_TYPE_STRING) len = strlen(host.data()) + 1;
  // Wide strings are counted in 2-byte units: 3 units found give 2 * 3 + 2 = 8 bytes, the last 2
  // for the terminator.
  if (ok && t == YDR_TYPE_WSTRING)
    len = 2 * static_cast<size_t>(ydr_wcsnlen(reinterpret_cast<const ydr_wchar_t*>(host.data()), room / 2)) + 2;
  if (!ok) {
    bool integer = (t >= 2 && t <= 12);
    if (integer && code == err(0x60)) {
      fprintf(msg, "\nerror:\t 自定义类型<name = %s>的成员<name = %s>的数据类型为<type=%s>，其缺省值<%s>与类型不匹配", mn, en_name,
              tname, text.c_str());
      return code;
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
  // The length is set only after the bytes are stored, so a refusal here leaves iDefaultValLen as
  // it was.
  if (!store_bytes(lib, host.data(), len, &en->ptrDefaultVal)) return err(0x1a);
  en->iDefaultValLen = static_cast<uint32_t>(len);
  return 0;
}

}  // namespace ydrxml
