// A table with selectable rows and keyboard navigation between cells. The
// parts are the kit's own names over the component kit's collection parts.
import type { ReactNode } from "react";
import {
  Cell as AriaCell,
  Column as AriaColumn,
  Row as AriaRow,
  Table as AriaTable,
  TableBody as AriaTableBody,
  TableHeader as AriaTableHeader,
  type CellProps,
  type ColumnProps,
  type RowProps,
  type TableBodyProps,
  type TableHeaderProps,
  type TableProps as AriaTableProps,
} from "react-aria-components";
import { cn } from "./cn";

export function Table({ className, ...props }: Omit<AriaTableProps, "className"> & { className?: string }) {
  return <AriaTable {...props} className={cn("qm-table", className)} />;
}

export function TableHeader<T extends object>(props: Omit<TableHeaderProps<T>, "className">) {
  return <AriaTableHeader {...props} className="qm-table-header" />;
}

export function Column({ className, ...props }: Omit<ColumnProps, "className"> & { className?: string }) {
  return <AriaColumn {...props} className={cn("qm-table-column", className)} />;
}

export function TableBody<T extends object>(props: Omit<TableBodyProps<T>, "className">) {
  return <AriaTableBody {...props} className="qm-table-body" />;
}

export function Row<T extends object>({ className, ...props }: Omit<RowProps<T>, "className"> & { className?: string }) {
  return <AriaRow {...props} className={cn("qm-table-row", className)} />;
}

export function Cell({ className, children, ...props }: Omit<CellProps, "className" | "children"> & { className?: string; children?: ReactNode }) {
  return (
    <AriaCell {...props} className={cn("qm-table-cell", className)}>
      {children}
    </AriaCell>
  );
}
