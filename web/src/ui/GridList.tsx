// A list of items with selection, arrow-key navigation and, when the caller
// passes drag-and-drop hooks, keyboard and pointer reordering.
import type { ReactNode } from "react";
import {
  GridList as AriaGridList,
  GridListItem as AriaGridListItem,
  useDragAndDrop,
  type GridListItemProps,
  type GridListProps as AriaGridListProps,
} from "react-aria-components";
import { cn } from "./cn";

export { useDragAndDrop };

export function GridList<T extends object>({ className, ...props }: Omit<AriaGridListProps<T>, "className"> & { className?: string }) {
  return <AriaGridList {...props} className={cn("qm-grid-list", className)} />;
}

export function GridListItem({
  className,
  children,
  ...props
}: Omit<GridListItemProps, "className" | "children"> & { className?: string; children?: ReactNode }) {
  const text = typeof children === "string" ? children : undefined;
  return (
    <AriaGridListItem textValue={text} {...props} className={cn("qm-grid-list-item", className)}>
      {children}
    </AriaGridListItem>
  );
}
