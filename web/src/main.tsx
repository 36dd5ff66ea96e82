// The main module: mounts the page into the document's container element
// (React keeps away from <html>, whose theme class the pre-paint script set).
import { startPage } from "./app/start";

const container = document.getElementById("root");
if (container) void startPage(container);
