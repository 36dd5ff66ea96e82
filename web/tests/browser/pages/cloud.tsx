// Test-only page: the cloud request layer without any screen. Specs drive it
// through `window.cloud` under the page's content security policy.
import { bridgeFetch, cloudCollectionsApi, fetchCloudMetadata, CloudTokenSource } from "../../../src/cloud";
import { desktopApi } from "../../../src/api";

Object.assign(window, { cloud: { bridgeFetch, cloudCollectionsApi, fetchCloudMetadata, CloudTokenSource, desktopApi } });

document.getElementById("root")?.setAttribute("data-ready", "true");
