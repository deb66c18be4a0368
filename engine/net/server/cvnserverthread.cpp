#include "engine/net/server/cvnserverthread.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

// ---- Comms manager ---------------------------------------------------------------------------

void TCVNServerCommsManager::DoTimeout(bool& stayConnected) {
  if (FThread != nullptr)
    FThread->DoTimeout(stayConnected);
  else
    stayConnected = false;
}

void TCVNServerCommsManager::DoSendProgress(int64_t numBytes, int32_t percentDone) {
  if (FThread != nullptr) FThread->DoSendProgress(numBytes, percentDone);
}

void TCVNServerCommsManager::DoReceiveProgress(int64_t numBytes, int32_t percentDone) {
  if (FThread != nullptr) FThread->DoReceiveProgress(numBytes, percentDone);
}

void TCVNServerCommsManager::DoError(const std::u16string& msg) {
  if (FThread != nullptr) FThread->DoError(msg);
}

void TCVNServerCommsManager::DoTrace(const TCVNCommsTrace& trace) {
  if (FThread != nullptr) FThread->DoTrace(trace);
}

// ---- Connection thread -----------------------------------------------------------------------

TCVNServerThread::TCVNServerThread(TCVNServerEngineManager& owner,
                                   TCVNServerSocketWrapper* serverSocketWrapper)
    : TCVNServerClientThread(serverSocketWrapper),
      FEngineManager(owner),
      FCommsManager(owner.Settings(), FCompressionManager),
      FTraceProgress(owner) {
  FCommsManager.SetTimeoutMs(owner.TimeoutMs());
  FCommsManager.SetAdaptiveCompression(true);
}

TCVNServerThread::~TCVNServerThread() {
  if (Started() && !Finished()) {
    Terminate();
    WaitFor();
  }
}

void TCVNServerThread::CloseConnection() {
  if (!IsCurrentThread()) {
    ShutdownConnection();
    return;
  }
  if (TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
      socket != nullptr && socket->Connected()) {
    try {
      socket->Close();
    } catch (...) {
      // The connection is gone either way.
    }
  }
  FCommsManager.Close();
}

void TCVNServerThread::DoTimeout(bool& stayConnected) { stayConnected = false; }

void TCVNServerThread::DoError(const std::u16string& msg) {
  throw ECVNException(TCVNErrorTemplate::ClientConnectionLost, {msg});
}

void TCVNServerThread::DoTrace(const TCVNCommsTrace& trace) { FEngineManager.DoTraceEvent(FClient, trace); }

void TCVNServerThread::Setup() {
  FCommsManager.SetThread(*this);
  FCommsManager.SetInitializingConnection(true);
  FCommsManager.Open(*ClientSocketWrapper());
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FClient = TCVNServerClientDetails();
  try {
    FClient.Address = ClientSocketWrapper()->RemoteAddress();
  } catch (const ECVNException&) {
    // A peer already gone has no address; its first receive ends it.
  }
}

void TCVNServerThread::Reset() {
  FCommsManager.SetInitializingConnection(false);
  FCloseAfterSend = false;
  const int32_t handle = FSessionHandle.exchange(0);
  if (handle != 0) FEngineManager.DisconnectServerSession(handle, this);
  FCommsManager.ClearThread();
  FCommsManager.Close();
}

void TCVNServerThread::Serve() {
  TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
  if (Terminated() || socket == nullptr || !socket->Connected()) return;
  try {
    Setup();
    if (const TCVNServerConnectionHandler& handler = FEngineManager.ConnectionHandler(); handler)
      handler(*this);
  } catch (...) {
    // The connection ends; nothing leaves the thread.
  }
  try {
    Reset();
  } catch (...) {
  }
}

}  // namespace cvn
