// The game-login handler's verification picture: the picture server's list is
// loaded by the connector manager, one request goes out when the connection
// stands, and the JPEG of the reply becomes "tmp1.bmp" beside the host executable,
// whose path the host gets through OnPicture.  Everything runs on the host thread.
#include <string.h>

#include "component/helpers.h"
#include "handler/game_server_linkwright.h"
#include "handler/link_log.h"
#include "handler/pic_image.h"

namespace {

const int kPicBufferSize = 0x500000;  // the manager's receive buffer
const int kPicTimeoutMs = 5000;
const wchar_t kPicServerList[] = L"ZEVPicServer.xml";
const wchar_t kPicSection[] = L"ZEVPicServer";
const wchar_t kPicFile[] = L"tmp1.bmp";

unsigned ReadBe16(const unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }

// "<host executable's folder>\<name>" in 260 UTF-16 units.
void ExeFolderPath(const wchar_t* name, wchar_t (&path)[MAX_PATH])
{
    SafeSnwprintf(path, MAX_PATH, MAX_PATH - 1, L"%ls\\%ls", GetExeDirectory(), name);
    path[MAX_PATH - 1] = 0;
}

}  // namespace

IEventSource<IConnectorListener>* CGameServerLinkwright::PicEvents()
{
    return ptrPicManager ? static_cast<IEventSource<IConnectorListener>*>(ptrPicManager.Get()) : nullptr;
}

int CGameServerLinkwright::StartPicServer()
{
    COMPONENT_CALL_GUARD();
    if (!ptrPicManager) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::StartPicServer] no connector manager");
        return -1;
    }
    PicEvents()->AddListener(&m_picListener, 0);
    ptrPicManager->EnableFraming(TRUE);
    ptrPicManager->InitBuffer(kPicBufferSize, 2, 0);
    wchar_t list[MAX_PATH];
    ExeFolderPath(kPicServerList, list);
    if (!ptrPicManager->LoadServers(list, kPicSection)) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::StartPicServer] the server list %ls does not load", list);
        return -2;
    }
    if (ptrPicManager->Connect()) nPicState = 1;
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::StartPicServer] state %d", nPicState);
    return 1;
}

int CGameServerLinkwright::SetPicKey(const char* hexKey, int length)
{
    COMPONENT_CALL_GUARD();
    if (length > 0 && hexKey) {
        size_t n = 0;
        while (n < sizeof szPicKey && hexKey[n]) ++n;
        memset(szPicKey, 0, sizeof szPicKey);
        memcpy(szPicKey, hexKey, n);
    }
    nPicKeyLen = length;
    return 1;
}

void CGameServerLinkwright::OnPicConnected()
{
    COMPONENT_CALL_GUARD();
    nPicState = 2;
    if (!ptrPicManager) return;
    unsigned char request[PIC_REQUEST_LEN];
    if (PicBuildRequest(ulUin, szPicKey, nPicKeyLen, request) != 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnPicConnected] key length %d: nothing sent", nPicKeyLen);
        return;
    }
    if (!ptrPicManager->Send(reinterpret_cast<const char*>(request), PIC_REQUEST_LEN))
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnPicConnected] the request was not sent");
    SecureZeroMemory(request, sizeof request);
    if (ptrTimeoutTimer) ptrTimeoutTimer->StartTimer(kPicTimeoutMs, TimeoutSink(), 0, 0);
}

void CGameServerLinkwright::OnPicConnectFailed(int code)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnPicConnectFailed] code 0x%08X", (unsigned)code);
    nPicState = 0;
}

void CGameServerLinkwright::OnPicClosed(int code)
{
    COMPONENT_CALL_GUARD();
    LinkLog(LOG_LEVEL_NOTICE, L"[CGameServerLinkwright::OnPicClosed] code 0x%08X", (unsigned)code);
    nPicState = 0;
    if (ptrTimeoutTimer) ptrTimeoutTimer->StopTimer();
    if (ptrPicManager) ptrPicManager->Disconnect();
}

void CGameServerLinkwright::OnPicReceived(const char* data, int length)
{
    COMPONENT_CALL_GUARD();
    const unsigned char* packet = reinterpret_cast<const unsigned char*>(data);
    if (!packet || length < 4 || ReadBe16(packet + 2) != PIC_COMMAND) return;
    wchar_t path[MAX_PATH];
    ExeFolderPath(kPicFile, path);
    char ansiPath[MAX_PATH];
    WideToAnsi(path, ansiPath, sizeof ansiPath);
    // The reply is refused before any decode when it does not fit the reply buffer or
    // its JPEG runs past the packet; the host then finds no picture (an earlier one is
    // removed) behind the OnPicture that follows every reply, as after a failed decode.
    int jpegLength = length >= PIC_REPLY_HEAD_LEN ? (int)ReadBe16(packet + 140) : -1;
    int rc = PIC_ERR_ARGS;
    if (length > PIC_REPLY_BUFFER || jpegLength < 0 || PIC_REPLY_HEAD_LEN + jpegLength > length) {
        LinkLog(LOG_LEVEL_ERROR, L"[CGameServerLinkwright::OnPicReceived] reply of %d bytes, picture of %d: refused",
                length, jpegLength);
        if (ansiPath[0]) DeleteFileA(ansiPath);
    } else {
        // The JPEG lies within the packet: it is decoded where it stands, with no copy.
        rc = ansiPath[0] ? PicJpegToBmpFile(packet + PIC_REPLY_HEAD_LEN, jpegLength, ansiPath) : PIC_ERR_WRITE;
        LinkLog(rc == PIC_OK ? LOG_LEVEL_NOTICE : LOG_LEVEL_ERROR,
                L"[CGameServerLinkwright::OnPicReceived] picture of %d bytes: %d", jpegLength, rc);
    }
    if (pCallback) pCallback->OnPicture(path, MAX_PATH);
}

void CGameServerLinkwright::EndPicture()
{
    nPicState = 0;
    if (ptrTimeoutTimer) ptrTimeoutTimer->StopTimer();
    if (ptrPicManager) {
        ptrPicManager->Disconnect();
        PicEvents()->RemoveListener(&m_picListener);
    }
}
