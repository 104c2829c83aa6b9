/*
 * Asks the service for the latest release and turns every failure into an `UpdateError` with a
 * sentence for the user.
 */
#include "desk/release_lookup.h"

#include "service/api_error.h"
#include "service/service_api.h"

namespace fv {

QCoro::Task<nlohmann::ordered_json> fetchRelease(ServiceApi& api, UpdatePackage package)
{
    try {
        auto asking = api.call(QStringLiteral("GET"), u"/v1/releases/latest?" + packageQuery(package), std::nullopt,
                               ApiAuth::none);
        // Awaited inside the `try`; handing the task on unawaited would let its failures pass the
        // handlers below.
        co_return co_await std::move(asking);
    } catch (const UpdateError&) {
        // Passed on unchanged, or the last handler would replace its reason with a failed
        // download.
        throw;
    } catch (const ApiError& error) {
        // Only 404 means that nothing is published; any other status is a failed lookup that
        // includes the service's message.
        if (error.status == 404)
            throw UpdateError(UpdateFailure::unavailable,
                              QStringLiteral("No verified update for this computer is published yet. Try again later, "
                                             "or open the download page."));
        throw UpdateError(UpdateFailure::download,
                          u"The update could not be looked up: " + userMessage(std::current_exception()));
    } catch (...) {
        throw UpdateError(UpdateFailure::download,
                          QStringLiteral("The update could not be looked up: the service could not be reached."));
    }
}

} // namespace fv
