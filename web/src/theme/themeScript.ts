// The theme that the page paints first: read "theme" from local storage
// ("system" when absent), resolve "system" through the colour-scheme query and
// put the result as a class on <html>. The build inlines themeScriptSource into
// the page before any stylesheet-dependent paint; the running theme provider
// keeps the same key, classes and default.
export const themeStorageKey = "theme";
export const themeAttribute = "class";
export const defaultTheme = "system";
export const themes = ["light", "dark"] as const;

// Plain ES5 so it runs before any module; a storage error leaves the page unthemed (light).
export const themeScriptSource =
  '(function(){try{var d=document.documentElement,v=localStorage.getItem("theme")||"system";' +
  'if(v==="system")v=matchMedia("(prefers-color-scheme: dark)").matches?"dark":"light";' +
  'd.classList.remove("light","dark");d.classList.add(v);' +
  'if(v==="light"||v==="dark")d.style.colorScheme=v}catch(e){}})()';
