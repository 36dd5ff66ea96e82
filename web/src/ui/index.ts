// The screens' component layer: styled wrappers over the accessible component
// kit (screens import the kit only through here), our own sidebar frame,
// icons and `cn`.
import "./ui.css";

export { Alert, Card } from "./Alert";
export { Breadcrumbs, type Crumb } from "./Breadcrumbs";
export { Button, IconButton, PlainButton, type ButtonProps, type ButtonVariant } from "./Button";
export { Checkbox } from "./Checkbox";
export { cn } from "./cn";
export { Dialog } from "./Dialog";
export { Disclosure } from "./Disclosure";
export { GridList, GridListItem, useDragAndDrop } from "./GridList";
export { Icon, Spinner, type IconName } from "./icons";
export { Menu, MenuItem } from "./Menu";
export { Select, type SelectOption } from "./Select";
export { Sidebar, SidebarItem, SidebarSection } from "./Sidebar";
export { Switch } from "./Switch";
export { Cell, Column, Row, Table, TableBody, TableHeader } from "./Table";
export { SearchField, TextField } from "./TextField";
export { ToggleButton, ToggleButtonGroup } from "./ToggleButtonGroup";
export { Tooltip } from "./Tooltip";
export { I18nProvider, VisuallyHidden } from "react-aria-components";
