/*
 * Finds the services on the configuration root of an object and takes the engine secrets from
 * them, or from one shared default set when the object has no configuration.
 */
#include "engine/catalog/config/cvnconfigservices.h"

namespace cvn {

const TCVNEngineSecrets& DefaultEngineSecrets() noexcept {
  static const TCVNEngineSecrets secrets;
  return secrets;
}

TCVNConfigServices* ConfigServices(const TCVNConfigObject& object) {
  return RequiredSeam<TCVNConfigServices>(object.Config(), "TCVNConfigServices");
}

const TCVNEngineSecrets& EngineSecrets(const TCVNConfigObject& object) {
  const TCVNConfigServices* services = ConfigServices(object);
  return services ? services->Secrets() : DefaultEngineSecrets();
}

}  // namespace cvn
