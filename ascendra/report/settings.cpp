#include "ascendra/report/settings.hpp"

namespace ascendra::report {

capi::Owned support_address(const Module& module) {
    capi::Owned getenv = module.global_attribute(Name::os, Name::getenv);
    capi::Owned setting = capi::text("ASCENDRA_SUPPORT_ADDRESS");
    return capi::call(getenv, setting);
}

}  // namespace ascendra::report
