// ser2net on 127.0.0.1 in front of the simulated controller's pty (or of
// several, one port each), so that the tests and the benchmark reach the
// controller as a bench on the network: a YAML configuration in a temporary
// folder, ports that were free, ser2net in the foreground as a child of the
// caller.
//
// Facts this rests on: ser2net opens the device only while a client is
// connected, and locks it by the last part of its path (so the pty's own
// /dev/pts name is given, never a link of the same name in every test); it
// says nothing when it listens, so its socket is looked for in
// /proc/net/tcp (asking by connecting would open a session); on SIGTERM it
// closes every client's connection and ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/clock.h"

namespace vqr::sim {

// Where Debian's ser2net package puts it.
inline constexpr const char* kSer2netBinary = "/usr/sbin/ser2net";

class Ser2netServer {
 public:
  struct Config {
    bool telnet = true;  // telnet(rfc2217) in front of the port, or plain TCP
    std::string banner;  // sent to every client that connects; empty: none
  };

  // `device`: the pty slave to serve, at 9600 8O1.
  Ser2netServer(const std::string& device, Config config)
      : Ser2netServer(std::vector<std::string>{device}, std::move(config)) {}
  // Each of `devices` on a port of its own, as a lab's one server serves its
  // units.
  Ser2netServer(const std::vector<std::string>& devices, Config config);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Why it could not be set up or started; empty when all went well.
  const std::string& error() const { return error_; }
  // The --device for the program: rfc2217://127.0.0.1:PORT or socket://...,
  // for the device of that number.
  std::string url(std::size_t device = 0) const;
  // Starts it and waits, `safety` at most, until it listens.
  bool start(Duration safety);
  // Ends it and waits until it has gone: its clients lose the connection.
  void stop();
  // Stops it (SIGSTOP) and lets it go on (SIGCONT), as a port server that
  // hangs for a while: its connections stay up, nothing answers meanwhile.
  void pause();
  void resume();

 private:
  Config config_;
  std::string dir_;
  std::string config_path_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace vqr::sim
