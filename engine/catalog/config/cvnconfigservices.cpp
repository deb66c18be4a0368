#include "engine/catalog/config/cvnconfigservices.h"

namespace cvn {

const TCVNEngineSecrets& DefaultEngineSecrets() noexcept {
  static const TCVNEngineSecrets secrets;
  return secrets;
}

TCVNConfigServices* ConfigServices(const TCVNConfigObject& object) noexcept {
  return dynamic_cast<TCVNConfigServices*>(object.Config());
}

const TCVNEngineSecrets& EngineSecrets(const TCVNConfigObject& object) noexcept {
  const TCVNConfigServices* services = ConfigServices(object);
  return services ? services->Secrets() : DefaultEngineSecrets();
}

}  // namespace cvn
