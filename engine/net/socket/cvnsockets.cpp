/*
 * Keeps a socket's settings and open flag, and passes calls and events between its owner and a
 * wrapper. Open and Close go through the subclass's DoOpen and DoClose to the wrapper, whose
 * events come back through handlers installed at construction. Those events alone change FOpened,
 * which the setters test before they alter a setting.
 */
#include "engine/net/socket/cvnsockets.h"

namespace cvn {

// --- TCVNCustomSocket --------------------------------------------------------------

void TCVNCustomSocket::SetOpened(bool value) {
  if (value) {
    Open(true);
  } else {
    Close();
  }
}

void TCVNCustomSocket::Open(bool noDelay) {
  // FOpened is not set here but by seConnected or seListening, so a DoOpen that throws before
  // either event leaves the socket closed and Open can be tried again.
  if (Opened()) return;
  DoOpen(noDelay);
}

void TCVNCustomSocket::Close() {
  if (!Opened()) return;
  DoClose();
}

void TCVNCustomSocket::CheckClosed(bool changed) const {
  if (changed && Opened()) throw ECVNSocketException(CVNSocketOpenText);
}

void TCVNCustomSocket::SetPort(int32_t value) {
  // While open on port 5000, setting 5000 again passes, but 5001 throws before FPort is touched.
  CheckClosed(value != FPort);
  FPort = value;
}

void TCVNCustomSocket::SetAddress(std::u16string_view value) {
  CheckClosed(value != FAddress);
  FAddress = value;
}

void TCVNCustomSocket::SetHost(std::u16string_view value) {
  CheckClosed(value != FHost);
  FHost = value;
}

void TCVNCustomSocket::SetService(std::u16string_view value) {
  CheckClosed(value != FService);
  FService = value;
}

void TCVNCustomSocket::SetConnectTimeout(uint32_t value) {
  CheckClosed(value != FConnectTimeout);
  FConnectTimeout = value;
}

void TCVNCustomSocket::HandleSocketEvent(TCVNSocketWrapper& wrapper, TCVNSocketEventKind kind) {
  switch (kind) {
    case seConnecting:
      if (FOnConnecting) FOnConnecting(*this, wrapper);
      break;
    case seConnected:
      // The flag changes before the handler runs, so OnConnect already sees Opened() true, and a
      // Close called from OnDisconnect returns at once.
      FOpened = true;
      if (FOnConnect) FOnConnect(*this, wrapper);
      break;
    case seDisconnected:
      FOpened = false;
      if (FOnDisconnect) FOnDisconnect(*this, wrapper);
      break;
    case seListening:
      FOpened = true;
      if (FOnListen) FOnListen(*this, wrapper);
      break;
    case seAccepted:
      if (FOnAccept) FOnAccept(*this, wrapper);
      break;
  }
}

void TCVNCustomSocket::HandleErrorEvent(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind,
                                        int32_t errorCode) {
  if (FOnError) FOnError(*this, wrapper, kind, errorCode);
}

void TCVNCustomSocket::InstallHandlers(TCVNSocketWrapper& wrapper) {
  // Both lambdas capture this, so the front end must outlive the wrapper's events.
  wrapper.SetOnSocketEvent(
      [this](TCVNSocketWrapper& socket, TCVNSocketEventKind kind) { HandleSocketEvent(socket, kind); });
  wrapper.SetOnErrorEvent([this](TCVNSocketWrapper& socket, TCVNSocketErrorKind kind, int32_t errorCode) {
    HandleErrorEvent(socket, kind, errorCode);
  });
}

// --- TCVNClientSocket --------------------------------------------------------------

TCVNClientSocket::TCVNClientSocket() : FClientSocketWrapper(std::make_unique<TCVNClientSocketWrapper>()) {
  InstallHandlers(*FClientSocketWrapper);
}

TCVNClientSocket::~TCVNClientSocket() {
  try {
    // Called whatever FOpened says; an exception leaving the destructor would terminate the
    // program.
    FClientSocketWrapper->Close();
  } catch (...) {
  }
}

void TCVNClientSocket::DoOpen(bool noDelay) {
  FClientSocketWrapper->Open(Host(), Address(), noDelay, ConnectTimeout(), Port(), Service());
}

void TCVNClientSocket::DoClose() { FClientSocketWrapper->Close(); }

// --- TCVNServerSocket --------------------------------------------------------------

TCVNServerSocket::TCVNServerSocket() : FServerSocketWrapper(std::make_unique<TCVNServerSocketWrapper>()) {
  // Replaces the wrapper's 64: with 10 threads idle, the next one to finish ends instead of
  // waiting.
  FServerSocketWrapper->SetThreadCacheSize(10);
  InstallHandlers(*FServerSocketWrapper);
}

TCVNServerSocket::~TCVNServerSocket() {
  try {
    // Closing in the destructor body keeps FOpened and the handlers alive for events raised
    // meanwhile.
    FServerSocketWrapper->Close();
  } catch (...) {
  }
}

void TCVNServerSocket::SetMaxNumThreads(int32_t value) {
  CheckClosed(true);
  FServerSocketWrapper->SetMaxNumThreads(value);
}

void TCVNServerSocket::DoOpen(bool noDelay) {
  FServerSocketWrapper->Listen(Host(), Address(), noDelay, Port(), Service());
}

void TCVNServerSocket::DoClose() { FServerSocketWrapper->Close(); }

}  // namespace cvn
